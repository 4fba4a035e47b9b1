#!/usr/bin/env bash
# THE LUMOR (CLAP) in qtractor's headless plug-in scanner, which loads the file, creates and
# initialises the plug-in and reads its descriptor, audio ports, note ports, parameters, GUI
# and state. It must list exactly one plug-in, THE LUMOR, with 2 audio inputs and 2 outputs,
# one MIDI input and no output, 30 parameters that are not read-only, an X11 editor and state.
# No display is given to it: hosts scan plug-ins in the background.
# Usage: qtractor-scan.sh "PATH/THE LUMOR.clap" WORK_DIR
# Exits 77 (skipped) when qtractor is not installed; its scanner comes from Debian's qtractor.
# shellcheck source=hostlib.sh
source "$(dirname "$0")/hostlib.sh"
clap=$1 work=$2

scanner=${QTRACTOR_PLUGIN_SCAN:-$(dpkg -L qtractor 2>/dev/null | grep -m1 '/qtractor_plugin_scan$')}
if [ -z "$scanner" ] || [ ! -x "$scanner" ]; then
    echo "SKIPPED: qtractor's plug-in scanner is not installed (Debian package qtractor)"
    exit 77
fi
[ -f "$clap" ] || { echo "FAILED: $clap does not exist"; exit 1; }

prepare_work_dir "$work"
# The scanner reads lines "CLAP:PATH" and cuts them at every ':', so a path holding one is
# handed over through a link without.
target=$clap
if [[ $clap == *:* ]]; then
    link_dir=$(mktemp -d "${TMPDIR:-/tmp}/lumor-clap.XXXXXX")
    trap 'rm -rf "$link_dir"; stop_owned' EXIT
    target="$link_dir/THE LUMOR.clap"
    ln -s "$(cd "$(dirname "$clap")" && pwd)/$(basename "$clap")" "$target"
fi

# Each plug-in found: CLAP|NAME|AUDIO_INS:AUDIO_OUTS|MIDI_INS:MIDI_OUTS|PARAMS_IN:PARAMS_OUT|FLAGS|PATH|INDEX|0xHASH
# (the counts of audio channels on main ports, of note ports, and of writable and read-only
# parameters; FLAGS holds GUI for an X11 editor and EXT for state). A file that loads but
# holds no plug-in gives "qtractor_clap_scan: PATH: plugin file error."; one that does not
# load gives nothing.
printf 'CLAP:%s\n' "$target" \
    | env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$scanner" >"$work/scan.out" 2>"$work/scan.err"
status=$?
check "$status" "the scanner ran to its end and exited normally (status $status)"

mapfile -t found < <(grep '^CLAP|' "$work/scan.out")
[ "${#found[@]}" -eq 1 ]
check $? "one plug-in listed (found ${#found[@]})"

if [ "${#found[@]}" -eq 1 ]; then
    IFS='|' read -r _ name audio midi params flags path _ <<<"${found[0]}"
    for expected in "name|THE LUMOR|$name" "audio inputs:outputs|2:2|$audio" "MIDI inputs:outputs|1:0|$midi" \
                    "parameters writable:read-only|30:0|$params" "listed path|$target|$path"; do
        IFS='|' read -r what want got <<<"$expected"
        [ "$got" = "$want" ]
        check $? "$what: $want (got '$got')"
    done
    for flag in GUI EXT; do
        [[ ",$flags," == *",$flag,"* ]]
        check $? "flag $flag in '$flags'"
    done
fi

if [ "$failures" -ne 0 ]; then
    echo "--- scanner output"; cat "$work/scan.out"
    echo "--- scanner errors"; cat "$work/scan.err"
fi
echo "$failures failed"
[ "$failures" -eq 0 ]
