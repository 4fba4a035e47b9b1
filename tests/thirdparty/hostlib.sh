# shellcheck shell=bash
# Shared by the third-party host tests (sourced, not run). Each test starts its own processes,
# remembers their pids and ends exactly those on exit, newest first.
set -u

started_pids=()
failures=0

# Runs a command in the background and remembers its pid in $last_pid.
start_owned() {
    "$@" <&0 &  # an explicit stdin: a background job would get /dev/null instead
    last_pid=$!
    started_pids+=("$last_pid")
}

stop_owned() {
    local i pid
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        pid=${started_pids[i]}
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    started_pids=()
}
trap stop_owned EXIT
trap 'exit 130' INT TERM

check() { # check CONDITION_STATUS DESCRIPTION
    if [ "$1" -eq 0 ]; then
        echo "  ok: $2"
    else
        echo "  FAILED: $2"
        failures=$((failures + 1))
    fi
}

require_tools() {
    local tool missing=0
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "missing tool: $tool" >&2; missing=1; }
    done
    [ "$missing" -eq 0 ] || exit 1
}

# An empty work folder with a home of its own inside, so that copies installed in ~/.lv2 or
# ~/.vst3, and any host settings, never stand in for the built plug-ins and the defaults.
prepare_work_dir() {
    case "$1" in /*/*) ;; *) echo "work folder must be an absolute path: $1" >&2; exit 1 ;; esac
    rm -rf "$1"
    mkdir -p "$1/home/.config" "$1/home/.cache"
    export HOME="$1/home" XDG_CONFIG_HOME="$1/home/.config" XDG_CACHE_HOME="$1/home/.cache"
}

# A JACK server on the dummy backend, named after this test and its pid so that parallel runs
# and a musician's own server are never touched. Clients find it through JACK_DEFAULT_SERVER.
start_jack() {
    export JACK_DEFAULT_SERVER="lumor-$1-$$" JACK_NO_AUDIO_RESERVATION=1
    start_owned jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$2" 2>&1
    jack_wait -w -t 10 >/dev/null 2>&1 || { echo "jackd did not start:" >&2; cat "$2" >&2; exit 1; }
}

wait_for_jack_port() {
    for _ in $(seq 1 200); do
        jack_lsp 2>/dev/null | grep -qx "$1" && return 0
        sleep 0.1
    done
    echo "JACK port $1 never appeared" >&2
    return 1
}

# RMS level in dBFS of one channel of a sound file.
rms_db() {
    sox "$1" -n remix "$2" stat 2>&1 | awk '/^RMS +amplitude/ { v = $3; print (v > 0 ? 20 * log(v) / log(10) : -200) }'
}

# Succeeds when X is a number and A <= X <= B.
within() { awk -v x="$1" -v a="$2" -v b="$3" 'BEGIN { exit !(x ~ /^-?[0-9.]+$/ && x >= a && x <= b) }'; }

# Pids of the live (not exited) direct children of a process, read from /proc.
children_of() {
    local stat line
    for stat in /proc/[0-9]*/stat; do
        { line=$(<"$stat"); } 2>/dev/null || continue
        line=${line##*) } # state ppid ...
        [ "${line%% *}" != Z ] || continue
        line=${line#* }
        if [ "${line%% *}" = "$1" ]; then
            stat=${stat#/proc/}
            echo "${stat%/stat}"
        fi
    done
}
