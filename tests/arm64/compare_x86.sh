#!/usr/bin/env bash
# The arm64 build under qemu against the x86-64 build, on the same input:
# - the demo clip through each renderer: on the scalar path (LUMOR_SIMD=scalar) both must write the
#   same bytes; each arm64 vector target's largest difference from the scalar render is reported,
#   and must stay within the float output's tolerance (1e-6);
# - what the built plug-ins say about themselves (the LV2's ports and parameters, the VST3's
#   classes), which JUCE's helpers ask the arm64 binaries for under qemu at build time.
# usage: compare_x86.sh X86_BUILD ARM64_BUILD SCRATCH
set -uo pipefail

usage="usage: compare_x86.sh X86_BUILD ARM64_BUILD SCRATCH"
x86_build=$(cd "${1:?$usage}" && pwd) || exit 1
arm_build=$(cd "${2:?$usage}" && pwd) || exit 1
work=${3:?$usage}
x86=$x86_build/tools/lumor-render
arm=$arm_build/tools/lumor-render
qemu=${QEMU_AARCH64:-qemu-aarch64-static}
rm -rf "$work" && mkdir -p "$work" || exit 1

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

# Offset of the data chunk's samples in a WAV file.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
data_offset() {
    local f=$1 pos=12 size
    size=$(stat -c %s "$f")
    while [ $((pos + 8)) -le "$size" ]; do
        [ "$(dd if="$f" bs=1 skip="$pos" count=4 2>/dev/null)" = data ] && { echo $((pos + 8)); return; }
        pos=$((pos + 8 + $(u32 "$f" $((pos + 4)))))
    done
    echo -1
}

# "SAMPLES DIFFERING MAX_ULPS MAX_ABS" for two 32-bit float WAV files with the same layout. The
# distance in units in the last place is the distance of the samples' bit patterns (same sign).
difference() {
    local a=$1 b=$2 oa ob
    oa=$(data_offset "$a")
    ob=$(data_offset "$b")
    paste <(od -An -v -w4 -tu4 -j "$oa" "$a") <(od -An -v -w4 -tu4 -j "$ob" "$b") \
        <(od -An -v -w4 -tf4 -j "$oa" "$a") <(od -An -v -w4 -tf4 -j "$ob" "$b") |
        awk '{ n++; if ($1 != $2) { d++; u = $1 - $2; if (u < 0) u = -u; if (u > 2147483647) u = 4294967296 - u; if (u > mu) mu = u;
                                      x = $3 - $4; if (x < 0) x = -x; if (x > mx) mx = x } }
             END { printf "%d %d %d %.3g\n", n, d, mu, mx }'
}

render() { # NAME SIMD RENDERER...
    local name=$1 simd=$2
    shift 2
    LUMOR_SIMD=$simd "$@" --demo "$work/$name.wav" >/dev/null 2>"$work/$name.err" ||
        { fail "$name render: $(tail -n 3 "$work/$name.err")"; return 1; }
}

if render x86-scalar scalar "$x86" && render arm64-scalar scalar "$qemu" -L / "$arm"; then
    read -r n d ulps abs < <(difference "$work/x86-scalar.wav" "$work/arm64-scalar.wav")
    echo "scalar path: $d of $n samples differ (largest: $ulps ulp, $abs)"
    if [ "$n" -gt 0 ] && cmp -s "$work/x86-scalar.wav" "$work/arm64-scalar.wav"; then pass; else fail "the scalar renders differ"; fi
fi

# Each arm64 vector target (qemu's default CPU has them all) against the x86-64 scalar render.
for target in neon sve sve2; do
    render "arm64-$target" "$target" "$qemu" -L / "$arm" || continue
    read -r n d ulps abs < <(difference "$work/x86-scalar.wav" "$work/arm64-$target.wav")
    echo "$target: $d of $n samples differ from the x86-64 scalar render (largest: $ulps ulp, $abs)"
    if [ "$n" -gt 0 ] && awk -v a="$abs" 'BEGIN { exit !(a <= 1e-6) }'; then pass; else fail "$target differs by $abs"; fi
done

# The LV2's Turtle files and the VST3's moduleinfo.json are written at build time by JUCE's helpers,
# which load the built plug-in binary and ask it to describe itself: the arm64 ones ran it under qemu.
for f in "LV2/THE LUMOR.lv2/manifest.ttl" "LV2/THE LUMOR.lv2/dsp.ttl" "LV2/THE LUMOR.lv2/ui.ttl" \
    "VST3/THE LUMOR.vst3/Contents/Resources/moduleinfo.json"; do
    if cmp -s "$x86_build/TheLumor_artefacts/Release/$f" "$arm_build/TheLumor_artefacts/Release/$f"; then
        pass
    else
        fail "$f: the arm64 plug-in describes itself differently"
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
