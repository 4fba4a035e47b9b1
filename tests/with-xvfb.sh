#!/usr/bin/env bash
# Runs a command under a private Xvfb display, started here and stopped by its pid afterwards.
# Unpatched JUCE uses WM_PROTOCOLS and related atoms without creating them, and a bare X server
# has no window manager to do it, so they are created on the root window first. With --bare they
# are not, as on a headless host's display: JUCE patch 0011 makes JUCE do without them.
#   with-xvfb.sh [--bare] COMMAND [ARGS...]
set -u
bare=0
if [ "${1:-}" = "--bare" ]; then
    bare=1
    shift
fi
display_number=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display_number=$n
        break
    fi
done
[ -n "$display_number" ] || { echo "with-xvfb: no free display number" >&2; exit 1; }

Xvfb ":$display_number" -screen 0 1280x1024x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null' EXIT

export DISPLAY=":$display_number"
for _ in $(seq 1 100); do
    xprop -root >/dev/null 2>&1 && break
    sleep 0.1
done
# Setting a property to an atom interns that atom's name on the server.
[ "$bare" = 1 ] || for atom in WM_PROTOCOLS WM_DELETE_WINDOW WM_TAKE_FOCUS _NET_WM_PING WM_CHANGE_STATE WM_STATE \
            _NET_SUPPORTED _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_STATE_FULLSCREEN _NET_WM_STATE_SKIP_TASKBAR \
            _NET_WM_STATE_ABOVE _NET_ACTIVE_WINDOW _NET_WM_NAME _NET_WM_ICON _NET_WM_PID _NET_WM_WINDOW_TYPE \
            _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_DIALOG _NET_WM_WINDOW_TYPE_MENU \
            _NET_WM_WINDOW_TYPE_POPUP_MENU _NET_WM_WINDOW_TYPE_COMBO _NET_FRAME_EXTENTS _NET_REQUEST_FRAME_EXTENTS \
            _MOTIF_WM_HINTS _NET_WORKAREA _NET_WM_MOVERESIZE _NET_WM_ALLOWED_ACTIONS _NET_WM_ACTION_RESIZE \
            _NET_WM_ACTION_FULLSCREEN _NET_WM_ACTION_MINIMIZE _NET_WM_ACTION_CLOSE _WIN_HINTS KWM_WIN_DECORATION \
            _KDE_NET_WM_WINDOW_TYPE_OVERRIDE; do
    xprop -root -f _LUMOR_TEST_ATOM 32a -set _LUMOR_TEST_ATOM "$atom" \
        || { echo "with-xvfb: xprop failed" >&2; exit 1; }
done
[ "$bare" = 1 ] || xprop -root -remove _LUMOR_TEST_ATOM

"$@"
