#!/usr/bin/env bash
set -euo pipefail
build=${1:-build}
bench="$build/tools/lumor-bench"
if [ ! -x "$bench" ]; then
    echo "The benchmark is not built yet."
    exit 0
fi
taskset -c 0 "$bench" 2>/dev/null || "$bench"
