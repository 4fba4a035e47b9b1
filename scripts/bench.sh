#!/usr/bin/env bash
# Speed table of the whole processor, pinned to one core when taskset is there.
set -euo pipefail
build=${1:-build}
if command -v taskset >/dev/null; then
    exec taskset -c 0 "$build/tools/lumor-bench"
fi
exec "$build/tools/lumor-bench"
