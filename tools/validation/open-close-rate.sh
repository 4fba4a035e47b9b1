#!/usr/bin/env bash
# How often pluginval dies while opening and closing VST3 plug-ins, in turns, under load.
#   tools/validation/open-close-rate.sh RUNS OUTDIR NAME=BUNDLE[:VAR=VALUE] ...
# Each run is pluginval at strictness 10 with every test but "Open plugin (cold)" and
# "Open plugin (warm)" disabled, in a fresh HOME; NAME's runs get VAR=VALUE in their environment.
# Run it under tests/with-xvfb.sh, with load beside it (for example `make -j2` of a clean tree).
# Prints one line per run and a count per NAME at the end; logs go to OUTDIR.
set -u
runs=$1 out=$2
shift 2
pluginval="${VALIDATORS_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/../shared/validators/bin}/pluginval"
mkdir -p "$out"
disabled="$out/disabled-tests.txt"
printf '%s\n' "Plugin info" "Plugin programs" "Editor" "Open editor whilst processing" "Audio processing" \
    "Non-releasing audio processing" "Plugin state" "Plugin state restoration" "Automation" "Editor Automation" \
    "Automatable Parameters" "auval" "vst3 validator" "Basic bus" "Listing available buses" "Enabling all buses" \
    "Disabling non-main busses" "Restoring default layout" "Fuzz parameters" "Parameter thread safety" \
    "Background thread state" "Parameters" > "$disabled"
: > "$out/results.txt"
for i in $(seq 1 "$runs"); do
    for spec in "$@"; do
        name=${spec%%=*} rest=${spec#*=}
        bundle=${rest%%:*} vars=()
        [ "$rest" != "$bundle" ] && vars=("${rest#*:}")
        home=$(mktemp -d)
        env HOME="$home" "${vars[@]}" timeout 300 "$pluginval" --strictness-level 10 --disabled-tests "$disabled" \
            --validate "$bundle" > "$out/$name-$i.log" 2>&1
        rc=$?
        rm -rf "$home"
        last=$(sed -n 's|^Starting tests in: pluginval / \(.*\)\.\.\.$|\1|p' "$out/$name-$i.log" | tail -n1)
        echo "$name $i status=$rc during=\"$last\"" | tee -a "$out/results.txt"
    done
done
for spec in "$@"; do
    name=${spec%%=*}
    echo "$name: $(grep -c "^$name .*status=[^0]" "$out/results.txt") of $(grep -c "^$name " "$out/results.txt") runs failed"
done
