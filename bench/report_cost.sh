#!/usr/bin/env bash
# What a whole report run costs, side by side with its floor: a bare C
# program (bench/printf_floor.c) that prints the same lines with the same
# format strings through printf, built with the same release flags, and cat
# of the same bytes. On one random 86,400-byte kirwel.dat, it measures
#   - instructions of the whole process (callgrind), report to a file;
#   - wall time against cat's, in interleaved pairs, and with hyperfine;
#   - the write calls that carry the report, to a pipe and to a file (strace).
# Usage: bash bench/report_cost.sh [kirwel.dat]   (default: a fresh random one)
# Needs valgrind, hyperfine, strace and a C compiler; builds in build-bench/.
set -euo pipefail
export LC_ALL=C
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$source_dir/build-bench
work=$(mktemp -d "${TMPDIR:-/tmp}/kswitch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The release flags the packages are built with, for the tool and the floor alike.
hardening_c="-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fPIE"
hardening_ld="-pie -Wl,-z,relro,-z,now"
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKSWITCH_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$hardening_c" -DCMAKE_EXE_LINKER_FLAGS="$hardening_ld" >/dev/null
cmake --build "$build" --target kswitch -j 4 >/dev/null
# shellcheck disable=SC2086 # the flags are several words
${CC:-cc} -std=c11 -O3 -DNDEBUG $hardening_c $hardening_ld -o "$build/printf_floor" "$source_dir/bench/printf_floor.c"
tool=$build/kswitch
floor=$build/printf_floor

mkdir "$work/board"
if [ $# -gt 0 ]; then
  cp "$1" "$work/board/kirwel.dat"
else
  head -c 86400 /dev/urandom >"$work/board/kirwel.dat"
fi
cd "$work/board"
"$tool" >"$work/tool.out"
"$floor" >"$work/floor.out"
cmp -s "$work/tool.out" "$work/floor.out" || {
  echo "the floor prints other bytes than the tool" >&2
  exit 1
}
echo "board: $(wc -c <kirwel.dat) bytes; output: $(wc -l <"$work/tool.out") lines, $(wc -c <"$work/tool.out") bytes"

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$1" >"$work/run.out" 2>"$work/callgrind.log"
  sed -n 's/.*Collected : \([0-9]*\)/\1/p' "$work/callgrind.log"
}
tool_ir=$(instructions "$tool")
floor_ir=$(instructions "$floor")
awk -v t="$tool_ir" -v f="$floor_ir" 'BEGIN {
  printf "instructions, whole process: kswitch %d, printf floor %d: %.3fx\n", t, f, t / f }'

# Wall time, report to a file: the two commands in turn, one run each, the
# order switching every pair, so that the machine's drift and noise meet both
# alike; each figure is the whole process as the shell starts and reaps it.
# Quoted: the median of each and the median of the pairs' ratios. Then the
# same with hyperfine (its medians; it runs each command in a batch, so a
# noisy machine moves the ratio more).
cp "$work/tool.out" "$work/report.txt"
pairs=${KSWITCH_BENCH_PAIRS:-300}
for _ in $(seq 20); do "$tool" >"$work/sink"; cat "$work/report.txt" >"$work/sink"; done  # warm-up
for i in $(seq "$pairs"); do
  if [ $((i % 2)) -eq 0 ]; then
    t0=$EPOCHREALTIME; "$tool" >"$work/sink"; t1=$EPOCHREALTIME
    cat "$work/report.txt" >"$work/sink"; t2=$EPOCHREALTIME
    echo "$t0 $t1 $t1 $t2"
  else
    t0=$EPOCHREALTIME; cat "$work/report.txt" >"$work/sink"; t1=$EPOCHREALTIME
    "$tool" >"$work/sink"; t2=$EPOCHREALTIME
    echo "$t1 $t2 $t0 $t1"
  fi
done | awk '{ print $2 - $1, $4 - $3, ($2 - $1) / ($4 - $3) }' >"$work/pairs"
median_of() { cut -d' ' -f"$1" "$work/pairs" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
awk -v t="$(median_of 1)" -v c="$(median_of 2)" -v r="$(median_of 3)" -v n="$pairs" 'BEGIN {
  printf "wall time, %d interleaved pairs: kswitch %.0f us, cat %.0f us (medians); median of the ratios %.2fx\n", n, t * 1e6, c * 1e6, r }'
hyperfine -N --warmup 10 --runs 200 --output="$work/sink" --style none --export-json "$work/hyperfine.json" \
  "$tool" "cat $work/report.txt" >/dev/null 2>&1
awk '/"median":/ { gsub(/[ ,]/, ""); split($0, kv, ":"); m[++n] = kv[2] } END {
  printf "wall time, hyperfine, 200 runs each: kswitch %.0f us, cat %.0f us (medians): %.2fx\n", m[1] * 1e6, m[2] * 1e6, m[1] / m[2] }' "$work/hyperfine.json"

# The write calls that carry the output, to a pipe and to a file.
strace -o "$work/pipe.trace" -e trace=write "$tool" | cat >/dev/null
strace -o "$work/file.trace" -e trace=write "$tool" >"$work/file.out"
echo "write calls on standard output: to a pipe $(grep -c '^write(1,' "$work/pipe.trace"), to a file $(grep -c '^write(1,' "$work/file.trace")"
