#!/usr/bin/env bash
# THE LUMOR (LV2) in jalv on a JACK server with the dummy backend: the built bundle loads, a sine
# runs through it, and values the host sets are heard.
# Usage: jalv-console.sh "PATH/THE LUMOR.lv2" WORK_DIR
# shellcheck source=hostlib.sh
source "$(dirname "$0")/hostlib.sh"
require_tools jackd jack_wait jack_lsp jack_connect jack_rec jack_simple_client jalv sox
bundle=$1 work=$2
uri=https://vantor.audio/plugins/the-lumor

prepare_work_dir "$work"
export LV2_PATH
LV2_PATH=$(dirname "$bundle")
start_jack jalv "$work/jackd.log"

# The plug-in's parameters are LV2 properties set with patch:Set messages, not control ports.
# jalv 1.6 sends those only when started with -s (it has no UI to show on the console), and its
# console's "set" reaches control ports only, so the parameter is set on the command line and
# the console switches the host bypass port, lv2:enabled.
mkfifo "$work/console"
exec 3<>"$work/console"  # held open read-write, so that opening it never blocks
start_owned jalv -s -x -n lumor -c the_lumor_output_gain=0.5 "$uri" <"$work/console" >"$work/jalv.log" 2>&1
start_owned jack_simple_client sine >"$work/sine.log" 2>&1

wait_for_jack_port lumor:audio_out_2 && wait_for_jack_port sine:output2
check $? "jalv loaded the built bundle and made its ports"
jack_connect sine:output1 lumor:audio_in_1 && jack_connect sine:output2 lumor:audio_in_2
check $? "sine connected to the plug-in's inputs"

# The plug-in's left output against its left input, in dB, over one second.
gain_db() {
    sleep 0.5
    rm -f "$work/take.wav"
    timeout 20 jack_rec -f "$work/take.wav" -d 1 lumor:audio_out_1 sine:output1 >/dev/null 2>&1
    local out in
    out=$(rms_db "$work/take.wav" 1) in=$(rms_db "$work/take.wav" 2)
    awk -v o="$out" -v i="$in" 'BEGIN { if (o == "" || i == "") print "none"; else printf "%.2f", o - i }'
}

# Output 0.5 stands for -27 dB; the chain at its defaults adds about 1 dB.
g=$(gain_db); within "$g" -30 -24; check $? "output_gain=0.5 set by the host is heard (output $g dB against the input)"
echo "set enabled 0" >&3
g=$(gain_db); within "$g" -0.5 0.5; check $? "the host's bypass passes the input unchanged ($g dB)"
echo "set enabled 1" >&3
g=$(gain_db); within "$g" -30 -24; check $? "enabled again, the plug-in keeps its output gain ($g dB)"

exec 3>&-
if [ "$failures" -ne 0 ]; then
    echo "--- jalv log"; grep -v '^the_lumor_' "$work/jalv.log"
fi
echo "$failures failed"
[ "$failures" -eq 0 ]
