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
bad "underflowing value"   "'1e-400' is out of range" "$in" OUT --set drive=1e-400
bad "overflowing value"    "'1e999' is out of range" "$in" OUT --set drive=1e999
bad "id given twice"       "--set drive is given twice" "$in" OUT --set drive=0.5 --set lumor=0.2 --set drive=0.6
bad "demo input of no frames" "less than one frame" --demo-input OUT --seconds 1e-9
bad "fractional choice"  "char_order"       "$in" OUT --set char_order=2.5
bad "repeated stage"     "drive,drive,lumor" "$in" OUT --order drive,drive,lumor
bad "block 0"            "--block 0"        "$in" OUT --block 0
bad "oversample 3"       "--oversample 3"   "$in" OUT --oversample 3
bad "bits 12"            "--bits 12"        "$in" OUT --bits 12
bad "option without value" "--block"        "$in" OUT --block
bad "unknown option"     "--frobnicate"     "$in" OUT --frobnicate

# --- WAV files made byte by byte: formats the renderer reads, and hostile ones.
le16() { printf "$(printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

# --- --oversample: the same length, and the output lined up with the input (the filters' latency
# removed): a click at frame 3000 of a 16-bit mono file comes out at frame 3000, within the one
# sample a full-band click's peak may move through the chain's own lowpasses.
data_at() { # file: offset of the data chunk's first byte
    local f=$1 size pos=12 len
    size=$(stat -c %s "$f")
    while [ $((pos + 8)) -le "$size" ]; do
        len=$(u32 "$f" $((pos + 4)))
        [ "$(tag "$f" "$pos")" = data ] && { echo $((pos + 8)); return; }
        pos=$((pos + 8 + len + (len & 1)))
    done
}
peak_frame() { # a stereo float file: the frame of the left channel's largest magnitude
    od -An -v -tf4 -w8 -j "$(data_at "$1")" "$1" |
        awk '{ v = $1 < 0 ? -$1 : $1; if (v > best) { best = v; at = NR - 1 } } END { print at }'
}
{
    printf 'RIFF'; le32 $((36 + 9600)); printf 'WAVEfmt '; le32 16; le16 1; le16 1; le32 48000; le32 96000; le16 2; le16 16
    printf 'data'; le32 9600
    head -c 6000 /dev/zero; le16 16384; head -c 3598 /dev/zero
} >"$work/click.wav"
for factor in 1 4 16; do
    ok "--oversample $factor" "$render" "$work/click.wav" "$work/click_x$factor.wav" --oversample "$factor" \
        --set drive=0 --set lumor=0 --set derez=0 &&
        expect_info "--oversample $factor" "$work/click_x$factor.wav" "3 2 48000 32 4800" &&
        peak=$(peak_frame "$work/click_x$factor.wav") &&
        if [ "$peak" -ge 3000 ] && [ "$peak" -le 3001 ]; then pass; else fail "--oversample $factor: the click comes out at frame $peak, not 3000"; fi
done
le64() { le32 $(($1 & 4294967295)); le32 $((($1 >> 32) & 4294967295)); }
# chunk ID CLAIMED-SIZE BODY-FILE: the header says CLAIMED-SIZE, whatever the body holds.
chunk() { printf '%s' "$1"; le32 "$2"; cat "$3"; }
# fmt_body TAG CHANNELS RATE BITS
fmt_body() {
    local block=$(($2 * $4 / 8))
    le16 "$1"; le16 "$2"; le32 "$3"; le32 $(($3 * block)); le16 "$block"; le16 "$4"
}
# riff OUT CHUNK-FILE...: a RIFF/WAVE file of the given chunks (the RIFF size is what they hold).
riff() {
    local out=$1
    shift
    { printf 'WAVE'; cat "$@"; } >"$work/riff.body"
    { printf 'RIFF'; le32 "$(stat -c %s "$work/riff.body")"; cat "$work/riff.body"; } >"$out"
}
# A chunk file from a body made by the command after the id and claimed size ("-" = its real size).
mkchunk() { # OUT ID CLAIMED command...
    local out=$1 id=$2 claimed=$3
    shift 3
    "$@" >"$work/chunk.body"
    [ "$claimed" = - ] && claimed=$(stat -c %s "$work/chunk.body")
    chunk "$id" "$claimed" "$work/chunk.body" >"$out"
}
zeros() { head -c "$1" /dev/zero; }
T=$work/t && mkdir -p "$T"

# The same four stereo frames in every format the renderer promises: 0.5, -0.25, 0.125, -0.5 on the
# left, the reverse on the right. Each is exact in all six, so every render must be the same bytes.
frames_of() { # BITS-or-fNN, then 1024 repeats of the pattern
    local l=(0 1 2 3) r=(3 2 1 0) v i
    case $1 in
        8) v=(0xc0 0x60 0x90 0x40); one() { printf "$(printf '\\x%02x' $(($1)))"; } ;;
        16) v=(0x4000 0xe000 0x1000 0xc000); one() { le16 $(($1)); } ;;
        24) v=(0x400000 0xe00000 0x100000 0xc00000); one() { le16 $(($1 & 65535)); printf "$(printf '\\x%02x' $((($1 >> 16) & 255)))"; } ;;
        32) v=(0x40000000 0xe0000000 0x10000000 0xc0000000); one() { le32 $(($1)); } ;;
        f32) v=(0x3f000000 0xbe800000 0x3e000000 0xbf000000); one() { le32 $(($1)); } ;;
        f64) v=(0x3fe0000000000000 0xbfd0000000000000 0x3fc0000000000000 0xbfe0000000000000); one() { le64 $(($1)); } ;;
    esac
    for i in 0 1 2 3; do one "${v[${l[$i]}]}"; one "${v[${r[$i]}]}"; done >"$work/pattern"
    for i in $(seq 1024); do cat "$work/pattern"; done
}
for f in 8 16 24 32 f32 f64; do
    tag=1 bits=$f
    case $f in f*) tag=3 bits=${f#f} ;; esac
    mkchunk "$T/fmt" 'fmt ' - fmt_body "$tag" 2 48000 "$bits"
    mkchunk "$T/data" data - frames_of "$f"
    riff "$T/in-$f.wav" "$T/fmt" "$T/data"
    ok "reads $f" "$render" "$T/in-$f.wav" "$T/out-$f.wav" && expect_info "reads $f" "$T/out-$f.wav" "3 2 48000 32 4096"
done
same=1
for f in 8 24 32 f32 f64; do cmp -s "$T/out-16.wav" "$T/out-$f.wav" || { same=0; fail "the $f input renders unlike the same samples in 16-bit"; }; done
[ "$same" = 1 ] && pass

# WAVE_FORMAT_EXTENSIBLE naming float, as many programs write 32-bit float.
mkchunk "$T/ext" 'fmt ' - bash -c "$(declare -f le16 le32 fmt_body); fmt_body 65534 2 48000 32; le16 22; le16 32; le32 3; le16 3; printf '\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'"
mkchunk "$T/data" data - frames_of f32
riff "$T/in-ext.wav" "$T/ext" "$T/data"
ok "extensible float" "$render" "$T/in-ext.wav" "$T/out-ext.wav" &&
    if cmp -s "$T/out-16.wav" "$T/out-ext.wav"; then pass; else fail "the extensible float input renders unlike the plain one"; fi

# Hostile and unsupported files. Each row: label, expected status, the start of what stderr says
# after "lumor-render: ", and how the file is made. Every row must leave nothing beside the output
# name and the input unchanged; status 0 rows must write the frames the file really holds.
mkchunk "$T/fmt16" 'fmt ' - fmt_body 1 2 48000 16
mkchunk "$T/data10" data - zeros 40
mkchunk "$T/big-data" data 4294967280 zeros 2000
mkchunk "$T/fmt-72bit" 'fmt ' - bash -c "$(declare -f le16 le32); le16 1; le16 2; le32 4294967295; le32 2147483648; le16 9; le16 72"
riff "$T/72bit.wav" "$T/fmt-72bit" "$T/data10"
mkchunk "$T/f" 'fmt ' - fmt_body 1 1 48000 12 && riff "$T/pcm12.wav" "$T/f" "$T/data10"
mkchunk "$T/f" 'fmt ' - fmt_body 3 1 48000 16 && riff "$T/float16.wav" "$T/f" "$T/data10"
mkchunk "$T/f" 'fmt ' - fmt_body 3 1 48000 24 && riff "$T/float24.wav" "$T/f" "$T/data10"
mkchunk "$T/f" 'fmt ' - fmt_body 85 2 48000 16 && riff "$T/mp3.wav" "$T/f" "$T/data10"
mkchunk "$T/f" 'fmt ' - fmt_body 1 3 48000 16 && riff "$T/3ch.wav" "$T/f" "$T/data10"
mkchunk "$T/f" 'fmt ' - fmt_body 1 2 2147483647 16 && riff "$T/fastrate.wav" "$T/f" "$T/data10"
mkchunk "$T/f" 'fmt ' - fmt_body 1 2 4 16 && riff "$T/4hz.wav" "$T/f" "$T/data10"
mkchunk "$T/f" 'fmt ' 16 zeros 6 && riff "$T/cutfmt.wav" "$T/f"
riff "$T/nodata.wav" "$T/fmt16"
riff "$T/nofmt.wav" "$T/data10"
head -c 10 "$T/in-16.wav" >"$T/cut-header.wav"
riff "$T/big-data.wav" "$T/fmt16" "$T/big-data"
for id in smpl bext 'cue ' inst; do
    mkchunk "$T/meta" "$id" 4294967280 zeros 64
    riff "$T/meta-${id% }.wav" "$T/fmt16" "$T/data10" "$T/meta"
done
{ printf 'WAVE'; mkchunk "$T/ds64" ds64 - bash -c "$(declare -f le16 le32 le64); le64 0; le64 4611686018427387904; le64 0; le32 0"
  cat "$T/ds64" "$T/fmt16"; printf 'data'; le32 4294967295; zeros 2000; } >"$work/riff.body"
{ printf 'RF64'; le32 4294967295; cat "$work/riff.body"; } >"$T/rf64-huge.wav"

# hostile LABEL STATUS REASON FILE [FRAMES]: stderr must be one line, "lumor-render: IN: REASON..."
# for a refusal, "lumor-render: warning: IN: REASON..." for a render that warns, nothing otherwise.
hostile() {
    local label=$1 status=$2 reason=$3 in=$4 frames=${5:-} dir got want=""
    dir=$(mktemp -d "$work/hostile.XXXX")
    cp "$in" "$dir/in.wav"
    "$render" "$dir/in.wav" "$dir/out.wav" >/dev/null 2>"$work/stderr"
    got=$?
    if [ -n "$reason" ]; then
        want="lumor-render: $dir/in.wav: $reason"
        [ "$status" -eq 0 ] && want="lumor-render: warning: $dir/in.wav: $reason"
    fi
    if [ "$got" -ne "$status" ]; then
        fail "$label: exit $got, expected $status ($(head -c 300 "$work/stderr"))"
    elif [ "$(head -c ${#want} "$work/stderr")" != "$want" ] || { [ -z "$want" ] && [ -s "$work/stderr" ]; }; then
        fail "$label: stderr '$(cat "$work/stderr")', expected '$want...'"
    elif [ "$(wc -l <"$work/stderr")" -gt 1 ]; then
        fail "$label: more than one line on stderr: $(cat "$work/stderr")"
    elif ! cmp -s "$in" "$dir/in.wav"; then
        fail "$label: the input changed"
    elif [ "$status" -ne 0 ] && [ "$(ls -A "$dir")" != in.wav ]; then
        fail "$label: left files behind: $(ls -A "$dir")"
    elif [ "$status" -eq 0 ] && [ "$(ls -A "$dir" | tr '\n' ' ')" != "in.wav out.wav " ]; then
        fail "$label: expected only in.wav and out.wav, found: $(ls -A "$dir")"
    elif [ "$status" -eq 0 ] && [ "$(wav_info "$dir/out.wav")" != "3 2 48000 32 $frames" ]; then
        fail "$label: output header '$(wav_info "$dir/out.wav")', expected $frames frames"
    else
        pass
    fi
}
hostile "more than 64 bits a sample"  2 "72-bit PCM is not supported" "$T/72bit.wav"
hostile "12-bit PCM"                  2 "12-bit PCM is not supported" "$T/pcm12.wav"
hostile "16-bit float"                2 "16-bit float is not supported" "$T/float16.wav"
hostile "24-bit float"                2 "24-bit float is not supported" "$T/float24.wav"
hostile "MP3 in a WAV"                2 "its sample format 0x0055 is not one" "$T/mp3.wav"
hostile "three channels"              2 "it has 3 channels; only mono and stereo" "$T/3ch.wav"
hostile "2147483647 Hz"               2 "its sample rate 2147483647 Hz is outside 8000..768000 Hz" "$T/fastrate.wav"
hostile "4 Hz"                        2 "its sample rate 4 Hz is outside" "$T/4hz.wav"
hostile "format chunk cut short"      2 "its format chunk is cut short" "$T/cutfmt.wav"
hostile "no data chunk"               2 "it has no data chunk" "$T/nodata.wav"
hostile "no format chunk"             2 "it has no format chunk" "$T/nofmt.wav"
hostile "header cut short"            2 "it is not a WAV file" "$T/cut-header.wav"
hostile "data claiming 4 GB"          0 "its data chunk claims 4294967280 bytes but the file holds 2000" "$T/big-data.wav" 500
hostile "RF64 data claiming 2^62"     0 "its data chunk claims 4611686018427387904 bytes but the file holds 2000" "$T/rf64-huge.wav" 500
for id in smpl bext cue inst; do
    hostile "$id claiming 4 GB"       0 "" "$T/meta-$id.wav" 10
done

# --- Where the render may go. The input is never written over, however it is named; only regular
# files are written, and a link to one is followed.
D=$work/paths && mkdir -p "$D/sub" && cp "$T/in-16.wav" "$D/a.wav" && ln "$D/a.wav" "$D/hard.wav" && ln -s a.wav "$D/link.wav"
refused_output() { # label expected-reason in out
    local label=$1 reason=$2 status
    (cd "$D/sub" && "$render" "$3" "$4" >/dev/null 2>"$work/stderr")
    status=$?
    if [ "$status" -ne 2 ]; then
        fail "$label: exit $status, expected 2"
    elif ! grep -qF -- "$reason" "$work/stderr"; then
        fail "$label: stderr '$(cat "$work/stderr")' does not say '$reason'"
    elif ! cmp -s "$T/in-16.wav" "$D/a.wav"; then
        fail "$label: the input changed"
    elif [ -n "$(ls -A "$D/sub")" ] || [ "$(ls -A "$D" | tr '\n' ' ')" != "a.wav hard.wav link.wav sub " ]; then
        fail "$label: left files behind: $(ls -A "$D" "$D/sub")"
    else
        pass
    fi
}
refused_output "the input as the output"  "it is the input file" "$D/a.wav" "$D/a.wav"
refused_output "./a.wav and ../dir/a.wav" "it is the input file" ../a.wav "../../paths/a.wav"
refused_output "a hard link to the input" "it is the input file" ../a.wav ../hard.wav
refused_output "a link to the input"      "it is the input file" ../a.wav ../link.wav
ln -s nowhere.wav "$D/sub/dangling.wav"
(cd "$D/sub" && "$render" ../a.wav dangling.wav >/dev/null 2>"$work/stderr")
status=$?
if [ "$status" -eq 2 ] && grep -qF "is a link to nothing that exists" "$work/stderr" && [ -L "$D/sub/dangling.wav" ] &&
    [ "$(ls -A "$D/sub")" = dangling.wav ]; then pass; else fail "dangling link: exit $status, $(cat "$work/stderr")"; fi
rm -f "$D/sub/dangling.wav"
mkfifo "$D/sub/fifo.wav"
(cd "$D/sub" && timeout 20 "$render" ../a.wav fifo.wav >/dev/null 2>"$work/stderr")
status=$?
if [ "$status" -eq 2 ] && grep -qF "it is not a regular file" "$work/stderr" && [ -p "$D/sub/fifo.wav" ] &&
    [ "$(ls -A "$D/sub")" = fifo.wav ]; then pass; else fail "FIFO as output: exit $status, $(cat "$work/stderr")"; fi
rm -f "$D/sub/fifo.wav"
"$render" "$D/a.wav" /dev/null >/dev/null 2>"$work/stderr"
status=$?
if [ "$status" -eq 2 ] && grep -qF "it is not a regular file" "$work/stderr" && [ -c /dev/null ]; then pass; else fail "/dev/null as output: exit $status, $(cat "$work/stderr")"; fi
"$render" "$D/sub" "$D/sub/out.wav" >/dev/null 2>"$work/stderr"
status=$?
if [ "$status" -eq 2 ] && grep -qF "it is a folder" "$work/stderr"; then pass; else fail "a folder as input: exit $status"; fi

# A link to another regular file: that file gets the render, the link stays a link.
cp "$work/notes.wav" "$D/sub/target.wav" && ln -s target.wav "$D/sub/via-link.wav"
if ok "through a link" "$render" "$D/a.wav" "$D/sub/via-link.wav"; then
    if [ -L "$D/sub/via-link.wav" ] && [ "$(wav_info "$D/sub/target.wav")" = "3 2 48000 32 4096" ] &&
        [ "$(ls -A "$D/sub" | tr '\n' ' ')" = "target.wav via-link.wav " ]; then
        pass
    else
        fail "through a link: $(ls -lA "$D/sub")"
    fi
fi
rm -f "$D/sub"/*

# Names are bytes: one that is not UTF-8 is used exactly as given, for the input and the output.
bad_in=$D/sub/$'mix_\xe0_in.wav' bad_out=$D/sub/$'mix_\xe0_final.wav'
cp "$D/a.wav" "$bad_in"
if ok "a name that is not UTF-8" "$render" "$bad_in" "$bad_out"; then
    if [ "$(wav_info "$bad_out")" = "3 2 48000 32 4096" ] && [ "$(ls -A "$D/sub" | wc -l)" -eq 2 ]; then pass; else fail "a name that is not UTF-8: $(ls -A "$D/sub" | od -c | head)"; fi
fi
rm -f "$D/sub"/*

# --- Failures on the way leave nothing behind and an existing output as it was.
# A file-size limit makes the write fail.
printf 'keep me\n' >"$D/sub/out.wav"
prlimit --fsize=100000 "$render" "$work/in_44100_2ch_24.wav" "$D/sub/out.wav" >/dev/null 2>"$work/stderr"
status=$?
if [ "$status" -eq 1 ] && grep -qF "failed: File too large" "$work/stderr" && [ "$(cat "$D/sub/out.wav")" = "keep me" ] &&
    [ "$(ls -A "$D/sub")" = out.wav ]; then pass; else fail "write error: exit $status, $(cat "$work/stderr"), left: $(ls -A "$D/sub")"; fi

# A closed pipe on stderr (its progress lines going to head) is a write error, not SIGPIPE.
if ok "input for the pipe" "$render" --demo-input "$work/pipe-in.wav" --seconds 300 --rate 8000 --bits 16; then
    ( "$render" "$work/pipe-in.wav" "$D/sub/piped.wav" --block 8 2>&1 >/dev/null; echo $? >"$work/status" ) | head -n 1 >/dev/null
    status=$(cat "$work/status")
    if [ "$status" -eq 1 ] && [ "$(ls -A "$D/sub")" = out.wav ]; then pass; else fail "closed stderr pipe: exit $status, left: $(ls -A "$D/sub")"; fi
fi

# Sizes are checked before anything is allocated.
bad "demo-input too long" "frames; --demo-input writes at most" --demo-input OUT --seconds 3600 --rate 768000

# Address-space limits can't be set for a renderer that runs under user-mode emulation (the arm64
# build's tests): they would hold the emulator too, whose code cache alone takes 128 MB.
if [ "${LUMOR_RENDER_EMULATED:-0}" = 1 ]; then
    echo "note: the two address-space limits are not tried under emulation"
else
# Out of memory is a message and status 1, not an abort (the demo clip is built in memory).
dir=$(mktemp -d "$work/oom.XXXX")
prlimit --as=$((100 * 1024 * 1024)) "$render" --demo-input "$dir/out.wav" --seconds 300 >/dev/null 2>"$work/stderr"
status=$?
if [ "$status" -eq 1 ] && [ "$(cat "$work/stderr")" = "lumor-render: out of memory" ] && [ -z "$(ls -A "$dir")" ]; then
    pass
else
    fail "out of memory: exit $status, $(cat "$work/stderr"), left: $(ls -A "$dir")"
fi

# A song's length in a 200 MB address space: the render streams, so memory does not grow with it.
if ok "a long input" "$render" --demo-input "$work/song.wav" --seconds 240 --rate 48000 --bits 24; then
    prlimit --as=$((200 * 1024 * 1024)) "$render" "$work/song.wav" "$D/sub/song-out.wav" >/dev/null 2>"$work/stderr"
    status=$?
    if [ "$status" -eq 0 ] && [ "$(wav_info "$D/sub/song-out.wav")" = "3 2 48000 32 11520000" ]; then
        pass
    else
        fail "a 4-minute song in a 200 MB address space: exit $status: $(tail -c 300 "$work/stderr")"
    fi
fi
fi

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
