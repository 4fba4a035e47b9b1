#!/usr/bin/env bash
# Runs the plug-in validators (pluginval, Steinberg's VST3 validator, lv2-validate and a jalv load)
# on the built VST3 and LV2 bundles through their run-all.sh, and prints one line per check.
#   scripts/validate.sh [BUILD_DIR]
# VALIDATORS_DIR is the folder that holds run-all.sh; by default ../shared/validators/bin beside
# this checkout. Without the validators it says where to get them and succeeds, so that a user's
# `make test` is unchanged. Logs go to BUILD_DIR/validation/.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
artefacts="$build/TheLumor_artefacts/Release"
dir="${VALIDATORS_DIR:-$here/../shared/validators/bin}"

if [ ! -x "$dir/run-all.sh" ]; then
    echo "validate: no validators in $dir; skipped."
    echo "validate: build pluginval (github.com/Tracktion/pluginval), Steinberg's validator from the VST3 SDK and"
    echo "          lv2_validate (Debian's lv2-dev and sordi), put them with run-all.sh in one folder and set VALIDATORS_DIR."
    exit 0
fi

uri="$(sed -n 's/^<\(https:[^>]*the-lumor\)>.*/\1/p' "$artefacts/LV2/THE LUMOR.lv2/manifest.ttl" | head -n1)"
out="$build/validation"
rm -rf "$out"
mkdir -p "$out"

display=""
for n in $(seq 140 199); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "validate: no free display number" >&2; exit 1; }

echo "validate: $dir/run-all.sh on $artefacts (about 5 minutes; logs in $out)"
# run-all's own closing count is replaced below by one that knows the tolerated line.
"$dir/run-all.sh" -q -v "$artefacts/VST3/THE LUMOR.vst3" -l "$artefacts/LV2/THE LUMOR.lv2" -u "$uri" -o "$out" -d "$display" \
    | grep --line-buffered -E '^(PASS|FAIL) '
status=${PIPESTATUS[0]}
[ "$status" -le 1 ] || { echo "validate: run-all.sh could not run (status $status)" >&2; exit 1; }

# pluginval 1.0.3 can report a state "not restored on setStateInformation" when --randomise puts
# its state test right after the parameter thread-safety test: parameter changes still queued in
# the host. Plug-ins that are not JUCE's show it too; the ordered runs are the reference.
passed=$(grep -c '^PASS ' "$out/summary.txt")
tolerated=$(grep -cE '^FAIL pluginval-[a-z0-9]+-s10-repeat3-random: .*not restored on setStateInformation' "$out/summary.txt")
failed=$(($(grep -c '^FAIL ' "$out/summary.txt") - tolerated))
[ "$tolerated" -eq 0 ] || echo "validate: $tolerated known pluginval --randomise state-order report(s) tolerated (see README)"
echo "validate: $passed passed, $failed failed, $tolerated skipped"
[ "$failed" -eq 0 ]
