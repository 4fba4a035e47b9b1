#!/usr/bin/env bash
# THE LUMOR's editor in jalv.gtk3, which embeds the plug-in's X11 UI: the web page paints, and
# the web view's helper processes end with the host. Run under tests/with-xvfb.sh.
# Usage: jalv-editor.sh "PATH/THE LUMOR.lv2" WORK_DIR SCREENSHOT.png
# shellcheck source=hostlib.sh
source "$(dirname "$0")/hostlib.sh"
require_tools jackd jack_wait jalv.gtk3 xwininfo xwd convert
bundle=$1 work=$2 screenshot=$3
uri=https://vantor.audio/plugins/the-lumor

prepare_work_dir "$work"
export LV2_PATH
LV2_PATH=$(dirname "$bundle")
start_jack editor "$work/jackd.log"
start_owned jalv.gtk3 -x -n lumor_editor "$uri" >"$work/jalv.log" 2>&1
jalv_pid=$last_pid

# The host's top-level window, titled with the plug-in's name: "WIDTHxHEIGHT+X+Y".
window_geometry() {
    xwininfo -root -tree 2>/dev/null \
        | awk '/"THE LUMOR": \("jalv.gtk3"/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+$/) { print $i; exit } }'
}

# Distinct colours and the share of strongly coloured pixels in the window. A blank window has
# one colour; the fallback message JUCE draws without a web view is cream on near-black.
paint_stats() {
    xwd -root -silent | convert xwd:- -crop "$1" +repage "$screenshot" 2>/dev/null || return 1
    local colours coloured
    colours=$(convert "$screenshot" -format %k info:)
    coloured=$(convert "$screenshot" -colorspace HCL -channel G -separate +channel -threshold 25% -format "%[fx:mean]" info:)
    echo "$colours $coloured"
}

geometry=""
for _ in $(seq 1 150); do
    geometry=$(window_geometry)
    [ -n "$geometry" ] && break
    sleep 0.1
done
check "$([ -n "$geometry" ]; echo $?)" "jalv.gtk3 opened a window for THE LUMOR (${geometry:-none})"
[ -n "$geometry" ] || { cat "$work/jalv.log"; exit 1; }

width=${geometry%%x*} height=${geometry#*x} height=${height%%+*}
within "$width" 282 4000 && within "$height" 332 4000
check $? "the editor has a sensible size (${width}x${height})"

# The page loads asynchronously in the helper process; give it up to 20 seconds to paint.
painted=1 stats=""
for _ in $(seq 1 40); do
    sleep 0.5
    stats=$(paint_stats "$geometry") || continue
    # shellcheck disable=SC2086
    set -- $stats
    if within "$1" 64 100000000 && within "$2" 0.003 1; then painted=0; break; fi
done
check $painted "the page painted (colours, coloured share: ${stats:-none}); screenshot in $screenshot"

# Helper processes (the JUCE subprocess and WebKit's own processes below it) must end with the host.
helpers=$(children_of "$jalv_pid" | xargs)
check "$([ -n "$helpers" ]; echo $?)" "the editor runs its web view in helper processes (${helpers:-none})"
# shellcheck disable=SC2046 # pids are single words
descendants() { local p; for p in "$@"; do echo "$p"; descendants $(children_of "$p"); done; }
# shellcheck disable=SC2086
all_helpers=$(descendants $helpers | tr '\n' ' ')
kill "$jalv_pid"
for _ in $(seq 1 100); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
left=""
for _ in $(seq 1 50); do
    left=""
    for p in $all_helpers; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
    [ -z "$left" ] && break
    sleep 0.1
done
check "$([ -z "$left" ]; echo $?)" "no helper process left after jalv.gtk3 quit (left:${left:- none})"

echo "$failures failed"
[ "$failures" -eq 0 ]
