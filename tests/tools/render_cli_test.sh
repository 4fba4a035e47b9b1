#!/usr/bin/env bash
# Command-line checks of lumor-render: formats in and out, determinism, and bad invocations.
# usage: render_cli_test.sh path/to/lumor-render scratch-folder
set -uo pipefail

render=${1:?usage: render_cli_test.sh path/to/lumor-render scratch-folder}
work=${2:?usage: render_cli_test.sh path/to/lumor-render scratch-folder}
rm -rf "$work" && mkdir -p "$work" || exit 1

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

# The WAV header read independently of the renderer: "format channels rate bits frames", with
# format 1 for integer PCM and 3 for float (WAVE_FORMAT_EXTENSIBLE resolved to its sub-format).
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
tag() { dd if="$1" bs=1 skip="$2" count=4 2>/dev/null; }
wav_info() {
    local f=$1 size pos id len fmt=0 ch=0 rate=0 bits=0 frames=none
    [ -f "$f" ] && [ "$(tag "$f" 0)" = RIFF ] && [ "$(tag "$f" 8)" = WAVE ] || { echo "not-a-wav"; return; }
    size=$(stat -c %s "$f")
    pos=12
    while [ $((pos + 8)) -le "$size" ]; do
        id=$(tag "$f" "$pos")
        len=$(u32 "$f" $((pos + 4)))
        case "$id" in
            "fmt ")
                fmt=$(u16 "$f" $((pos + 8)))
                ch=$(u16 "$f" $((pos + 10)))
                rate=$(u32 "$f" $((pos + 12)))
                bits=$(u16 "$f" $((pos + 22)))
                [ "$fmt" = 65534 ] && fmt=$(u16 "$f" $((pos + 32)))
                ;;
            data)
                [ "$ch" -gt 0 ] && [ "$bits" -gt 0 ] && frames=$((len / (ch * bits / 8)))
                ;;
        esac
        pos=$((pos + 8 + len + (len & 1)))
    done
    echo "$fmt $ch $rate $bits $frames"
}

expect_info() { # label file "fmt ch rate bits frames"
    local got
    got=$(wav_info "$2")
    if [ "$got" = "$3" ]; then pass; else fail "$1: header '$got', expected '$3'"; fi
}

# Runs a command that should succeed; on failure shows its stderr.
ok() { # label command...
    local label=$1 status
    shift
    "$@" >"$work/stdout" 2>"$work/stderr"
    status=$?
    [ "$status" -eq 0 ] && return 0
    fail "$label: exit $status ($(head -c 300 "$work/stderr"))"
    return 1
}

# --- the demo: levels printed, 8 s of 48 kHz stereo float written
if ok "demo" "$render" --demo "$work/demo.wav"; then
    expect_info "demo" "$work/demo.wav" "3 2 48000 32 384000"
    if grep -q '^input .*peak .*dBFS, RMS .*dBFS' "$work/stdout" &&
        grep -qF "output $work/demo.wav: peak" "$work/stdout"; then pass; else fail "demo: level lines missing: $(cat "$work/stdout")"; fi
fi

# --- determinism: the same render twice, byte for byte
if ok "demo again" "$render" --demo "$work/demo2.wav"; then
    if cmp -s "$work/demo.wav" "$work/demo2.wav"; then pass; else fail "two demo renders differ"; fi
fi

# --- input formats: every depth, mono and stereo, two rates; 1.3 s is no whole number of blocks
for rate in 44100 96000; do
    for channels in 1 2; do
        for bits in 16 24 32f; do
            name="in_${rate}_${channels}ch_${bits}"
            in="$work/$name.wav"
            frames=$((rate * 13 / 10))
            ok "$name: make input" "$render" --demo-input "$in" --rate "$rate" --channels "$channels" --seconds 1.3 --bits "$bits" || continue
            fmt=1
            depth=${bits%f}
            [ "$bits" = 32f ] && fmt=3
            expect_info "$name: input" "$in" "$fmt $channels $rate $depth $frames"
            ok "$name: render" "$render" "$in" "$work/out_$name.wav" &&
                expect_info "$name: output" "$work/out_$name.wav" "3 2 $rate 32 $frames"
        done
    done
done

# --- output depths and an odd block size keep rate and length
in="$work/in_44100_2ch_24.wav"
ok "--bits 16" "$render" "$in" "$work/out16.wav" --bits 16 && expect_info "--bits 16" "$work/out16.wav" "1 2 44100 16 57330"
ok "--bits 24" "$render" "$in" "$work/out24.wav" --bits 24 && expect_info "--bits 24" "$work/out24.wav" "1 2 44100 24 57330"
ok "--block 37" "$render" "$in" "$work/out37.wav" --block 37 && expect_info "--block 37" "$work/out37.wav" "3 2 44100 32 57330"

# --- settings reach the processor: --order names the same row as char_order, and derez changes the sound
ok "--order" "$render" "$in" "$work/order.wav" --order lumor,derez,drive --set derez=0.5 &&
    ok "char_order" "$render" "$in" "$work/char_order.wav" --set char_order=3 --set derez=0.5 &&
    ok "char_order 0" "$render" "$in" "$work/char_order0.wav" --set char_order=0 --set derez=0.5 &&
    if cmp -s "$work/order.wav" "$work/char_order.wav" && ! cmp -s "$work/order.wav" "$work/char_order0.wav"; then
        pass
    else
        fail "--order lumor,derez,drive does not render like char_order=3 (or the order has no effect)"
    fi
ok "derez=1" "$render" "$in" "$work/derez.wav" --set derez=1 &&
    if ! cmp -s "$work/derez.wav" "$work/out_in_44100_2ch_24.wav"; then pass; else fail "--set derez=1 changed nothing"; fi

# --- bad invocations: status 2, one line on stderr naming the problem, nothing left in the output folder
printf 'not audio, just text\n' >"$work/notes.wav"
bad() { # label expected-stderr-text args... (OUT is the literal word OUT)
    local label=$1 expected=$2 dir args=() status lines
    shift 2
    dir=$(mktemp -d "$work/bad.XXXX")
    for a in "$@"; do [ "$a" = OUT ] && args+=("$dir/out.wav") || args+=("$a"); done
    "$render" "${args[@]}" >/dev/null 2>"$work/stderr"
    status=$?
    lines=$(wc -l <"$work/stderr")
    if [ "$status" -ne 2 ]; then
        fail "$label: exit $status, expected 2"
    elif [ "$lines" -ne 1 ]; then
        fail "$label: $lines lines on stderr, expected 1: $(cat "$work/stderr")"
    elif ! grep -qF -- "$expected" "$work/stderr"; then
        fail "$label: stderr '$(cat "$work/stderr")' does not mention '$expected'"
    elif [ -n "$(ls -A "$dir")" ]; then
        fail "$label: left files behind: $(ls -A "$dir")"
    else
        pass
    fi
}
bad "missing input"      "$work/nope.wav"   "$work/nope.wav" OUT
bad "text named .wav"    "notes.wav"        "$work/notes.wav" OUT
bad "unknown id"         "dirve"            "$in" OUT --set dirve=0.5
bad "out of range"       "drive=1.5 is outside 0..1" "$in" OUT --set drive=1.5
bad "not a number"       "loud"             "$in" OUT --set drive=loud
bad "fractional choice"  "char_order"       "$in" OUT --set char_order=2.5
bad "repeated stage"     "drive,drive,lumor" "$in" OUT --order drive,drive,lumor
bad "block 0"            "--block 0"        "$in" OUT --block 0
bad "bits 12"            "--bits 12"        "$in" OUT --bits 12
bad "option without value" "--block"        "$in" OUT --block
bad "unknown option"     "--frobnicate"     "$in" OUT --frobnicate

# Missing arguments print the usage.
"$render" "$in" >/dev/null 2>"$work/stderr"
status=$?
if [ "$status" -eq 2 ] && grep -q '^usage: lumor-render' "$work/stderr"; then pass; else fail "missing OUT: exit $status, stderr: $(cat "$work/stderr")"; fi

# A failed render leaves an existing output as it was.
printf 'keep me\n' >"$work/existing.wav"
"$render" "$work/notes.wav" "$work/existing.wav" 2>/dev/null
if [ "$(cat "$work/existing.wav")" = "keep me" ]; then pass; else fail "a failed render replaced an existing output"; fi

# An interrupted render removes its temporary file and writes no output.
dir=$(mktemp -d "$work/interrupt.XXXX")
if ok "long input" "$render" --demo-input "$work/long.wav" --seconds 600 --rate 8000 --bits 16; then
    "$render" "$work/long.wav" "$dir/out.wav" --block 16 2>/dev/null &
    pid=$!
    for _ in $(seq 200); do
        [ -n "$(ls -A "$dir")" ] && break
        sleep 0.05
    done
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    status=$?
    if [ "$status" -eq 0 ]; then
        echo "note: the long render finished before it could be interrupted"
        rm -f "$dir/out.wav"
    fi
    if [ -z "$(ls -A "$dir")" ]; then pass; else fail "interrupted render left: $(ls -A "$dir")"; fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
