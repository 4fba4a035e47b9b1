#!/usr/bin/env bash
# Runs each fuzz target for FUZZ_SECONDS (default 60) on its seeds with the dictionary and the
# limits, and fails when any target finds a crash, a sanitizer report, a slow input or a memory
# blow-up. Findings stay in <build>/fuzz/findings/<target>/; each target's grown corpus stays in
# <build>/fuzz/corpus/<target>/ and seeds the next run.
#   tests/fuzz/run.sh BUILD_DIR [TARGET...]     (targets: state state_text wav clap)
# Reproduce a finding: <build>/tests/fuzz/lumor_fuzz_<target> <finding file>
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(state state_text wav clap)
seconds="${FUZZ_SECONDS:-60}"
work="$build/fuzz"
mkdir -p "$work"

# The text target's seeds: the documents inside the saved states (no magic, length or terminator).
text_seeds="$work/seeds-text"
rm -rf "$text_seeds"
mkdir -p "$text_seeds"
for f in "$here"/seeds/state/*; do
    tail -c +9 "$f" | head -c -1 > "$text_seeds/$(basename "$f")"
done

failed=()
for target in "${targets[@]}"; do
    binary="$build/tests/fuzz/lumor_fuzz_$target"
    dict="$here/state.dict"
    # One input may take at most 20 s and 2 GB; inputs up to 4 MB leave room for deep nesting. Time
    # grows in proportion to size, and under the sanitizers and the fuzzer's own counters a 3.4 MB
    # document's round trip takes about 6 s here: 20 s leaves room for a busy machine, and anything
    # that grows faster than its size still takes far longer.
    limits=(-timeout=20 -rss_limit_mb=2048 -max_len=4194304)
    case "$target" in
        state) seeds=("$here/seeds/state") ;;
        state_text) seeds=("$text_seeds") ;;
        wav) seeds=("$here/seeds/wav"); dict="$here/wav.dict" ;;
        # A call sequence runs at most 256 calls, and its blocks, texts and states are short: 10 s
        # is far more than any takes, and 128 KB holds the largest saved state with room to spare.
        clap) seeds=("$here/seeds/clap"); dict="$here/clap.dict"; limits=(-timeout=10 -rss_limit_mb=2048 -max_len=131072) ;;
        *) echo "fuzz: unknown target $target" >&2; exit 2 ;;
    esac
    corpus="$work/corpus/$target"
    findings="$work/findings/$target"
    mkdir -p "$corpus" "$findings"
    echo "fuzz: $target for ${seconds}s (findings in $findings)"
    "$binary" "$corpus" "${seeds[@]}" \
        -dict="$dict" -max_total_time="$seconds" "${limits[@]}" \
        -artifact_prefix="$findings/" -print_final_stats=1 \
        > "$work/$target.log" 2>&1
    status=$?
    grep -E '^(stat::|INFO: Loaded|#[0-9]+ +DONE)|ERROR|SUMMARY|Test unit written|(state|wav|clap) fuzz:' "$work/$target.log" | tail -n 20
    if [ $status -ne 0 ]; then
        echo "fuzz: $target FAILED (exit $status); log: $work/$target.log" >&2
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: no findings"
