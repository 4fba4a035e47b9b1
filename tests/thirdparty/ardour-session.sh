#!/usr/bin/env bash
# THE LUMOR (VST3 and LV2) in Ardour's headless Lua session tool on the Dummy backend: found by
# the host's scan, inserted on a track, heard, saved, and reloaded in a new process.
# Usage: ardour-session.sh "PATH/THE LUMOR.vst3" "PATH/THE LUMOR.lv2" WORK_DIR
# shellcheck source=hostlib.sh
source "$(dirname "$0")/hostlib.sh"
vst3=$1 lv2=$2 work=$3
script="$(cd "$(dirname "$0")" && pwd)/ardour-session.lua"

ardour_lua=$(compgen -c ardour | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -n 1)
[ -n "$ardour_lua" ] || { echo "missing tool: ardourN-lua (Debian package ardour)" >&2; exit 1; }
require_tools "$ardour_lua"
ardour_lib=/usr/lib/${ardour_lua%-lua}

prepare_work_dir "$work"
export LV2_PATH VST3_PATH
LV2_PATH=$(dirname "$lv2") VST3_PATH=$(dirname "$vst3")

# Ardour lists its Dummy backend only when its settings say so.
mkdir -p "$XDG_CONFIG_HOME/${ardour_lua%-lua}"
cat >"$XDG_CONFIG_HOME/${ardour_lua%-lua}/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
XML

# The Lua tool reads Ardour's plug-in cache but does not scan VST3 bundles itself; Ardour scans
# each bundle in its own scanner process and caches the result, and so does this test.
LD_LIBRARY_PATH=$ardour_lib timeout 60 "$ardour_lib/ardour-vst3-scanner" -f "$vst3" >"$work/vst3-scan.log" 2>&1
check $? "Ardour's VST3 scanner read the built bundle"

run_lua() { # run_lua LOG ARGS...
    local log=$1
    shift
    start_owned timeout 90 "$ardour_lua" "$script" "$@" >"$log" 2>&1
    wait "$last_pid"
    local status=$?
    grep -E '^  (ok|FAILED)' "$log"
    [ "$status" -eq 0 ] || { echo "--- $log"; cat "$log"; }
    return "$status"
}

for format in VST3 LV2; do
    echo "[$format]"
    run_lua "$work/$format-create.log" create "$work/session-$format" "$format"
    check $? "$format: session made, plug-in heard and saved"
    run_lua "$work/$format-reload.log" reload "$work/session-$format" "$format"
    check $? "$format: session reloaded with the plug-in's state"
done

echo "$failures failed"
[ "$failures" -eq 0 ]
