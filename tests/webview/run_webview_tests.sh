#!/usr/bin/env bash
# Runs one group of the web view tests and prints "N passed, N failed".
#   run_webview_tests.sh <driver> <probe.so> <work dir> display|nodisplay|libraries|unload|helperfile
# Where a display is needed, a private Xvfb is started here and stopped by its pid at the end.
set -u

driver=$1 probe=$2 work=$3 group=$4
mkdir -p "$work"
passed=0 failed=0
xvfb_pid=""
watcher_pid=""
scratch=""

check() {  # check <ok: 0|1> <what>
    if [ "$1" = 0 ]; then passed=$((passed + 1)); echo "ok   - $2"; else failed=$((failed + 1)); echo "FAIL - $2"; fi
}

# Runs a driver command, shows its output, and adds its tally; a crash or a missing tally is a failure.
run_case() {  # run_case <name> <command...>
    local name=$1 log="$work/webview-$1.log" rc
    shift
    echo "# $name"
    "$@" > "$log" 2>&1
    rc=$?
    grep -E '^(ok   -|FAIL -|cannot load)' "$log"
    local tally
    tally=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n1)
    if [ -n "$tally" ]; then
        passed=$((passed + $(echo "$tally" | cut -d' ' -f1)))
        failed=$((failed + $(echo "$tally" | cut -d' ' -f3)))
    fi
    # The helper writes to the same log: GLib's and GTK's CRITICAL messages are faults too.
    if grep -q 'CRITICAL' "$log"; then
        check 1 "$name: the log holds a CRITICAL message: $(grep -m1 'CRITICAL' "$log")"
    fi
    if [ "$rc" -gt 128 ]; then
        check 1 "$name: the process was ended by signal $((rc - 128)) (log: $log)"
    elif [ -z "$tally" ]; then
        check 1 "$name: ended (status $rc) without its results (log: $log)"
    elif [ "$rc" -ne 0 ] && [ "$(echo "$tally" | cut -d' ' -f3)" = 0 ]; then
        check 1 "$name: exited with status $rc"
    fi
}

stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=""
    fi
}
stop_watcher() {
    if [ -n "$watcher_pid" ]; then
        kill "$watcher_pid" 2>/dev/null
        wait "$watcher_pid" 2>/dev/null
        watcher_pid=""
    fi
}
trap 'stop_watcher; stop_xvfb; [ -n "$scratch" ] && rm -rf "$scratch"' EXIT

# JUCE looks up WM_PROTOCOLS and related atoms without creating them, and a bare X server has no
# window manager that would: they are created on the root window first.
start_xvfb() {
    local n display=""
    for n in $(seq 91 199); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
    done
    [ -n "$display" ] || { echo "no free X display number"; exit 1; }
    Xvfb ":$display" -screen 0 1280x800x24 -noreset -nolisten tcp > "$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$display"
    for _ in $(seq 1 300); do
        xprop -root > /dev/null 2>&1 && break
        sleep 0.1
    done
    xprop -root -f WM_PROTOCOLS 32a -set WM_PROTOCOLS "WM_DELETE_WINDOW,WM_TAKE_FOCUS,_NET_WM_PING" > /dev/null 2>&1
    xprop -root -f WM_STATE 32a -set WM_STATE "WM_CHANGE_STATE" > /dev/null 2>&1
    xprop -root -f _NET_SUPPORTED 32a -set _NET_SUPPORTED "_NET_WM_STATE,_NET_WM_STATE_HIDDEN,_NET_WM_WINDOW_TYPE,_NET_WM_WINDOW_TYPE_NORMAL,_NET_FRAME_EXTENTS,_NET_REQUEST_FRAME_EXTENTS,_MOTIF_WM_HINTS" > /dev/null 2>&1
    xprop -root > /dev/null 2>&1 || { echo "Xvfb did not start (log: $work/xvfb.log)"; exit 1; }
}

# A view of the library directory without some of its names, for a private mount namespace:
# every other entry is a link to the real directory, bound at $farm/real inside the namespace.
make_library_view() {  # make_library_view <view dir> <names to hide...>
    local view=$1 name hidden=()
    shift
    for name in "$@"; do hidden+=(-e "$name"); done
    rm -rf "$view" && mkdir -p "$view"
    (cd "$libdir" && ls -A) | grep -vxF "${hidden[@]}" | sed "s|^|$farm/real/|" | xargs -d '\n' ln -s -t "$view"
}

# Runs a command in a private mount namespace that sees the library directory through a view.
with_library_view() {  # with_library_view <view dir> <command...>
    local view=$1
    shift
    unshare -m --propagation private -- sh -c '
        mount --bind "$1" "$2/real" && mount --bind "$3" "$1" || exit 125
        shift 3
        exec "$@"' sh "$libdir" "$farm" "$view" "$@"
}

case "$group" in
    display)
        # Twenty editors opened and closed, one whose helper is killed, then a host that is killed.
        start_xvfb
        run_case display "$driver" run "$probe" display
        run_case orphan  "$driver" orphan "$probe"
        ;;
    nodisplay)
        # The helper cannot start: the host keeps writing to its closed pipes.
        run_case no-display          env -u DISPLAY -u WAYLAND_DISPLAY "$driver" run "$probe" nodisplay
        run_case unreachable-display env DISPLAY=:239 "$driver" run "$probe" nodisplay
        ;;
    libraries)
        # A machine with WebKitGTK's runtime packages but not the -dev ones, and one without WebKitGTK.
        if [ "$(id -u)" != 0 ] || ! unshare -m true 2> /dev/null; then
            echo "needs root and mount namespaces (unshare -m): skipped"
            exit 77
        fi
        libdir=$(dirname "$(readlink -f "$(ldconfig -p | awk '/libglib-2.0.so.0 / { print $NF; exit }')")")
        farm="$work/library-view"
        mkdir -p "$farm/real"
        dev_names="libwebkit2gtk-4.1.so libjavascriptcoregtk-4.1.so libsoup-3.0.so libwebkit2gtk-4.0.so
                   libjavascriptcoregtk-4.0.so libsoup-2.4.so libgtk-3.so libgdk-3.so libglib-2.0.so
                   libgobject-2.0.so libgio-2.0.so"
        make_library_view "$farm/runtime-only" $dev_names
        make_library_view "$farm/no-webkit" $dev_names $(cd "$libdir" && ls libwebkit2gtk-4.[01].so* 2> /dev/null)

        start_xvfb
        with_library_view "$farm/runtime-only" sh -c '! ls "$1"/libwebkit2gtk-4.1.so "$1"/libgtk-3.so "$1"/libglib-2.0.so 2> /dev/null && [ -e "$1"/libwebkit2gtk-4.1.so.0 ]' sh "$libdir"
        check $? "the runtime-only view hides the -dev names and keeps the sonames"
        run_case runtime-libraries-only with_library_view "$farm/runtime-only" "$driver" run "$probe" once
        run_case without-webkit         with_library_view "$farm/no-webkit"    "$driver" run "$probe" nowebkit
        ;;
    unload)
        # Load, show a web view and unload ten times, as a host opening and closing projects does.
        start_xvfb
        run_case unload "$driver" unload "$probe" 10
        ;;
    helperfile)
        # The helper's file in a root-owned sticky TMPDIR shared by two ordinary accounts, as
        # /tmp is: the host runs as daemon, and another account (nobody) watches the folder and
        # plants programs of its own at every name the host could run. (A host run as root would
        # own nothing the sticky bit protects, and could rename over the other account's files.)
        if [ "$(id -u)" != 0 ] || ! setpriv --reuid=nobody --regid=nogroup --clear-groups true 2> /dev/null \
           || ! setpriv --reuid=daemon --regid=daemon --clear-groups true 2> /dev/null || ! unshare -m true 2> /dev/null; then
            echo "needs root, setpriv (to act as nobody and daemon) and mount namespaces: skipped"
            exit 77
        fi
        as_other() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

        scratch=$(mktemp -d /tmp/lumor-webview-helper.XXXXXX)
        chmod 755 "$scratch"
        shared="$scratch/shared-tmp" markers="$scratch/markers"
        mkdir -m 1777 "$shared" "$markers"
        marker="$markers/ran"
        cp "$driver" "$scratch/other-account" && chmod 755 "$scratch/other-account"
        prefix=juce_webview_helper

        # Planted before anything opens: names of JUCE's old scheme, and folders with the new
        # prefix: ours of a process that has ended (to be removed), ours of a live process (to be
        # kept), the other account's, and its link to a folder of ours (both left alone).
        for _ in $(seq 1 32); do
            as_other sh -c 'printf "#!/bin/sh\necho \"\$0\" >> %s\n" "$2" > "$1" && chmod 755 "$1"' sh \
                "$shared/$(printf 'temp_%x_juce_linux_subprocess' $((RANDOM * 32768 + RANDOM)))" "$marker"
        done
        sh -c 'exit 0' & ended=$!
        wait "$ended"
        mkdir -m 700 "$shared/$prefix.$ended.Ended1" "$shared/$prefix.$$.Alive1" "$scratch/ours" "$scratch/host-home"
        echo stale > "$shared/$prefix.$ended.Ended1/juce_linux_subprocess_helper"
        echo keep > "$scratch/ours/juce_linux_subprocess_helper"
        chown -R daemon:daemon "$shared/$prefix.$ended.Ended1" "$shared/$prefix.$$.Alive1" "$scratch/ours" "$scratch/host-home"
        as_other mkdir -m 755 "$shared/$prefix.$ended.Other1"
        as_other touch "$shared/$prefix.$ended.Other1/juce_linux_subprocess_helper"
        as_other ln -s "$scratch/ours" "$shared/$prefix.$ended.Link1"

        setpriv --reuid=nobody --regid=nogroup --clear-groups "$scratch/other-account" plant "$shared" "$marker" \
            > "$work/webview-other-account.log" 2>&1 &
        watcher_pid=$!
        for _ in $(seq 1 100); do
            grep -q '^watching' "$work/webview-other-account.log" && break
            sleep 0.1
        done
        grep -q '^watching' "$work/webview-other-account.log"
        check $? "the other account watches the shared TMPDIR (log: $work/webview-other-account.log)"

        start_xvfb
        run_case shared-temp env TMPDIR="$shared" HOME="$scratch/host-home" \
            setpriv --reuid=daemon --regid=daemon --clear-groups "$driver" run "$probe" sharedtemp:50
        stop_watcher

        planted=$(grep -c '^planted' "$work/webview-other-account.log")
        [ ! -e "$marker" ]
        check $? "no program of the other account ran (it planted $planted; ran: $(sort -u "$marker" 2> /dev/null | head -n3 | tr '\n' ' '))"
        [ "$planted" -ge 50 ]
        check $? "the other account planted a program for each editor (planted $planted)"
        left=$(find "$shared" -mindepth 1 -user daemon ! -path "$shared/$prefix.$$.Alive1*" | head -n5 | tr '\n' ' ')
        [ -z "$left" ]
        check $? "nothing of the host's is left in TMPDIR after the editors closed${left:+ (left: $left)}"
        # (The other account plants a file at the name once it goes: only our folder must be gone.)
        [ -z "$(find "$shared" -maxdepth 1 -name "$prefix.$ended.Ended1" -user daemon)" ]
        check $? "a folder of ours whose process has ended is removed at the next launch"
        [ -d "$shared/$prefix.$$.Alive1" ] && [ -e "$shared/$prefix.$ended.Other1/juce_linux_subprocess_helper" ] \
            && [ -L "$shared/$prefix.$ended.Link1" ] && [ -e "$scratch/ours/juce_linux_subprocess_helper" ]
        check $? "a live process's folder, the other account's folder and its link (and what it points to) are left alone"

        # A TMPDIR that does not exist: not created; the helper is written under /tmp instead.
        before=$(find /tmp -maxdepth 1 -name "$prefix.*" -user 0 | wc -l)
        run_case missing-tmpdir env TMPDIR="$scratch/no-such-folder/tmp" "$driver" run "$probe" once
        [ ! -e "$scratch/no-such-folder" ]
        check $? "a TMPDIR that does not exist is not created"
        after=$(find /tmp -maxdepth 1 -name "$prefix.*" -user 0 | wc -l)
        [ "$after" -le "$before" ]
        check $? "nothing left in /tmp, which stood in for it ($before folders before, $after after)"

        # A TMPDIR on a noexec mount: the helper can't run. The host carries on, and the forked
        # child that could not run it must not run the host's exit handlers.
        mkdir "$scratch/noexec"
        run_case cannot-run unshare -m --propagation private -- sh -c '
            mount -t tmpfs -o noexec,mode=1777 tmpfs "$1" || exit 125
            TMPDIR="$1" LUMOR_PROBE_EXIT_MARKER="$2" "$3" run "$4" cannotrun
            status=$?
            ls -A "$1" > "$5"
            exit $status' sh "$scratch/noexec" "$scratch/exit-handlers-ran" "$driver" "$probe" "$scratch/noexec-left"
        [ ! -e "$scratch/exit-handlers-ran" ]
        check $? "the forked child that could not run the helper did not run the host's exit handlers"
        [ -f "$scratch/noexec-left" ] && [ ! -s "$scratch/noexec-left" ]
        check $? "nothing left in a TMPDIR where the helper could not run ($(tr '\n' ' ' < "$scratch/noexec-left" 2> /dev/null))"
        ;;
    *)
        echo "unknown group: $group"
        exit 2
        ;;
esac

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
