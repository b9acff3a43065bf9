#!/usr/bin/env bash
# Fuzzes one libFuzzer target for a bounded time on a copy of its seed
# corpus: fuzz.sh TARGET-PROGRAM CORPUS MAX-LEN SECONDS SEED ARTIFACTS-DIR.
# Fails on a crash, a sanitizer finding or a failed check (the input that
# did it is kept in ARTIFACTS-DIR), when nothing ran, when the target left
# files in its temporary directory, or when the committed corpus changed.
. "$(dirname "$0")/harness.sh"
target=$1 corpus=$2 max_len=$3 seconds=$4 seed=$5 artifacts=$6
name=$(basename "$target")
# Memory-backed when possible: the save target syncs every file it writes.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
work=$(scratch) || exit 1
mkdir "$work/corpus" "$work/tmp"
cp "$corpus"/* "$work/corpus/"
rm -rf "$artifacts"
mkdir -p "$artifacts"
# Set here so that no outer setting can turn a finding into a pass.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
(cd "$work" && TMPDIR="$work/tmp" "$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=60 \
  -rss_limit_mb=2048 -seed="$seed" -print_final_stats=1 -artifact_prefix="$artifacts/" corpus) \
  >"$work/log" 2>&1 || status=$?
runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$work/log")
begin "$name: ${runs:-no} inputs in ${seconds}s, no crash, every check held"
[ "$status" = 0 ] || bad "exit status $status; the input is kept in $artifacts: $(ls "$artifacts" | tr '\n' ' ')"
[ -n "$runs" ] && [ "$runs" -gt 0 ] || bad "no input ran"
end
[ "$status" = 0 ] || { echo "---- last lines of the log"; tail -n 40 "$work/log"; }
# Each target removes its own scratch directory when it ends normally.
check "$name leaves its temporary directory empty" [ -z "$(ls -A "$work/tmp")" ]
# The seeds are fuzzed from a copy; the committed corpus stays as it is.
if git -C "$KSWITCH_SOURCE_DIR" rev-parse --git-dir >/dev/null 2>&1; then
  check "fuzzing left the committed corpus as it is" \
    [ -z "$(git -C "$KSWITCH_SOURCE_DIR" status --porcelain --untracked-files=all -- "$corpus")" ]
fi
finish
