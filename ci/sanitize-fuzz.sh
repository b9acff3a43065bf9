#!/usr/bin/env bash
# Sanitizers and fuzzing. Builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++, build-asan/) and runs the whole test suite
# there; the end-to-end tests then start a sanitized kswitch, whose findings
# land on its standard error, which the tests require to be empty. Then builds
# the libFuzzer targets (clang++-14, build-fuzz/) and runs each for a bounded
# time on a copy of its seed corpus, failing on any crash or failed check.
#
#   KSWITCH_FUZZ_SECONDS  time per fuzz target (default 20; they run side by side)
#   KSWITCH_FUZZ_SEED     libFuzzer's random seed (default 1; 0 picks one)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v clang++-14 >/dev/null || need+=(clang-14)
installed libclang-rt-14-dev || need+=(libclang-rt-14-dev)
. ci/install-missing.sh
install_missing "${need[@]}"

# CI=true turns every build warning into an error, as in the main build.
export CI="${CI:-true}"
# Set here so that no outer setting can turn a finding into a pass.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)
seconds=${KSWITCH_FUZZ_SECONDS:-20}
seed=${KSWITCH_FUZZ_SEED:-1}
targets=(fuzz_load_report fuzz_arguments fuzz_exchange_save)
# Long enough for a file past 86,400 bytes, so a kept tail is exercised.
declare -A max_len=([fuzz_load_report]=100000 [fuzz_arguments]=512 [fuzz_exchange_save]=200000)

passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }

echo "== sanitize-fuzz: AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/, g++)"
cmake -S . -B build-asan -DCMAKE_CXX_COMPILER=g++ -DKSWITCH_SANITIZE=ON
cmake --build build-asan -j "$jobs"
# The tests prove nothing about sanitizers unless the tool really carries them.
if nm build-asan/kswitch | grep -q __asan_report && nm build-asan/kswitch | grep -q __ubsan_handle; then
  pass "build-asan/kswitch is built with ASan and UBSan"
else
  fail "build-asan/kswitch lacks the sanitizers"
fi

echo "== sanitize-fuzz: the whole test suite, sanitized"
ctest_status=0
ctest --test-dir build-asan --output-on-failure -j "$jobs" || ctest_status=$?
if [ "$ctest_status" -eq 0 ]; then
  pass "the whole test suite under ASan and UBSan (ctest)"
else
  fail "the test suite under ASan and UBSan (ctest exit status $ctest_status)"
fi

echo "== sanitize-fuzz: libFuzzer targets (build-fuzz/, clang++-14)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DKSWITCH_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

# The corpus grows while fuzzing: it lives in a scratch directory, as does
# each target's own temporary directory, so the working tree stays clean.
# Memory-backed when possible: the save target syncs every file it writes.
base=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
work=$(mktemp -d "$base/kswitch-sanitize-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== sanitize-fuzz: fuzzing ${seconds}s per target, side by side (seed $seed)"
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/tmp"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  artifacts="$root/build-fuzz/artifacts/$t"
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  (
    cd "$work/$t"
    status=0
    TMPDIR="$work/$t/tmp" "$root/build-fuzz/fuzz/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" \
      -timeout=60 -rss_limit_mb=2048 -seed="$seed" -print_final_stats=1 -artifact_prefix="$artifacts/" \
      corpus >"$work/$t.log" 2>&1 || status=$?
    echo "$status" >"$work/$t.status"
  ) &
done
wait

for t in "${targets[@]}"; do
  status=$(cat "$work/$t.status")
  runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$work/$t.log")
  final=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$t.log" | sed 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*//' || true)
  if [ "$status" -eq 0 ] && [ -n "$runs" ] && [ "$runs" -gt 0 ]; then
    pass "$t: $runs inputs, no crash, every check held ($final)"
  else
    fail "$t: exit status $status"
    echo "---- last lines of the $t log"
    tail -n 40 "$work/$t.log"
    echo "---- the failing input is kept in build-fuzz/artifacts/$t/:"
    ls -l "$root/build-fuzz/artifacts/$t" 2>/dev/null || true
  fi
  # Each target removes its own scratch directory when it ends normally.
  if [ "$status" -eq 0 ] && [ -n "$(ls -A "$work/$t/tmp")" ]; then
    fail "$t left files in its temporary directory: $(ls -A "$work/$t/tmp" | tr '\n' ' ')"
  fi
done

# The seeds are fuzzed from a copy; the committed corpus must stay as it is.
if command -v git >/dev/null && git rev-parse --git-dir >/dev/null 2>&1 &&
  [ -n "$(git status --porcelain --untracked-files=all -- fuzz)" ]; then
  fail "fuzzing changed fuzz/:"
  git status --short --untracked-files=all -- fuzz
fi

echo "sanitize-fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
