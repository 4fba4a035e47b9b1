#!/usr/bin/env bash
# The main job after installing: render the built-in demo clip through the plug-in with its
# default settings; the renderer prints the file's path and the input and output levels.
set -euo pipefail
build=${1:-build}
"$build/tools/lumor-render" --demo "$build/demo.wav"
