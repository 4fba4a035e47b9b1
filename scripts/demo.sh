#!/usr/bin/env bash
# The main job after installing: render the built-in demo clip through the plug-in.
set -euo pipefail
build=${1:-build}
render="$build/tools/lumor-render"
if [ ! -x "$render" ]; then
    echo "The offline renderer is not built yet."
    exit 0
fi
"$render" --demo "$build/demo.wav"
