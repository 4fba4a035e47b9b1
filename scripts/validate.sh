#!/usr/bin/env bash
# Runs the plug-in validators in VALIDATORS_DIR on the built VST3 and LV2 bundles through their
# run-all.sh, and qtractor's plug-in scanner on the built CLAP, and prints one line per check,
# then the count.
#   scripts/validate.sh [BUILD_DIR]
# VALIDATORS_DIR is the folder that holds run-all.sh; by default ../shared/validators/bin beside
# this checkout. There, run-all.sh runs lv2-validate and a jalv load. It runs pluginval and
# Steinberg's VST3 validator only when their binaries are beside it (or in VALIDATORS_BIN), and
# otherwise reports them as skipped. A skipped check is neither a pass nor a failure; for each one
# this script names the tests that cover it instead. Without run-all.sh it says so and runs the
# qtractor scan alone, so that a machine without the validators is otherwise unchanged. The scan
# is skipped where qtractor is not installed. Logs go to BUILD_DIR/validation/.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
artefacts="$build/TheLumor_artefacts/Release"
dir="${VALIDATORS_DIR:-$here/../shared/validators/bin}"
out="$build/validation"
rm -rf "$out"
mkdir -p "$out"

# qtractor's headless scanner on the CLAP (tests/thirdparty/qtractor-scan.sh, also the ctest
# qtractor_scan): THE LUMOR listed with 2 audio inputs and outputs, a MIDI input and 30 parameters.
echo "validate: qtractor's plug-in scanner on $artefacts/CLAP/THE LUMOR.clap (log in $out/qtractor-scan.log)"
bash "$here/tests/thirdparty/qtractor-scan.sh" "$artefacts/CLAP/THE LUMOR.clap" "$out/qtractor-scan" \
    >"$out/qtractor-scan.log" 2>&1
case $? in
    0) scan=PASS ;;
    77) scan=SKIP ;;
    *) scan=FAIL ;;
esac
echo "$scan qtractor-scan"
[ "$scan" != FAIL ] || sed 's/^/    /' "$out/qtractor-scan.log"
[ "$scan" != SKIP ] || echo "validate: qtractor's scanner is not installed (Debian package qtractor; scripts/setup.sh installs it)"

if [ ! -x "$dir/run-all.sh" ]; then
    echo "validate: no run-all.sh in $dir; skipped. Set VALIDATORS_DIR to the folder that holds it."
    echo "validate: what the validators check is covered by the host suite: cd build && ctest -R '^host\$'"
    [ "$scan" != FAIL ]
    exit
fi

uri="$(sed -n 's/^<\(https:[^>]*the-lumor\)>.*/\1/p' "$artefacts/LV2/THE LUMOR.lv2/manifest.ttl" | head -n1)"

display=""
for n in $(seq 140 199); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "validate: no free display number" >&2; exit 1; }

echo "validate: $dir/run-all.sh on $artefacts (logs in $out)"
"$dir/run-all.sh" -q -v "$artefacts/VST3/THE LUMOR.vst3" -l "$artefacts/LV2/THE LUMOR.lv2" -u "$uri" -o "$out" -d "$display" \
    | grep --line-buffered -E '^(PASS|FAIL|SKIP) '
status=${PIPESTATUS[0]}
[ "$status" -le 1 ] || { echo "validate: run-all.sh could not run (status $status)" >&2; exit 1; }

summary="$out/summary.txt"
passed=$(grep -c '^PASS ' "$summary")
failed=$(grep -c '^FAIL ' "$summary")
skipped=$(grep -c '^SKIP ' "$summary")
# run-all.sh ends with its own count; a check that printed no line of its own must not go unseen.
if ! grep -qx "$passed passed, $failed failed, $skipped skipped" "$summary"; then
    echo "validate: run-all.sh's count ($(tail -n1 "$summary")) does not match its lines" >&2
    exit 1
fi

# Where what a skipped validator would check is covered instead.
if grep -q '^SKIP pluginval-' "$summary"; then
    echo "validate: pluginval's checks are covered by the host suite (tests/host/, ctest -R '^host\$'), on the"
    echo "          built VST3 and LV2 in JUCE's hosting: every rate from 22.05 to 384 kHz with block sizes of"
    echo "          1 to 8192 that change from call to call, prepare and release cycles, parameters set from"
    echo "          three threads, random state round trips, mono and stereo inputs, and the editor opened"
    echo "          and closed, alone and while audio runs; in-process by the processor, stress and editor suites."
fi
if grep -q '^SKIP vst3-validator' "$summary"; then
    echo "validate: the VST3 validator's checks are covered by the host suite through JUCE's VST3 hosting"
    echo "          (parameters and their flags, bus layouts, processing, state, controllers, run-loop"
    echo "          descriptors) and by ardour_session, which runs the VST3 in Ardour."
fi

case $scan in
    PASS) passed=$((passed + 1)) ;;
    FAIL) failed=$((failed + 1)) ;;
    SKIP) skipped=$((skipped + 1)) ;;
esac
echo "validate: $passed passed, $failed failed, $skipped skipped"
if [ "$failed" -eq 0 ] && [ "$passed" -eq 0 ]; then
    echo "validate: no check ran" >&2
    exit 1
fi
[ "$failed" -eq 0 ]
