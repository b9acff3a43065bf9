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

# Wall time, report to a file: the tool, the floor and cat in turn, one run
# each, the order rotating every round, so that the machine's drift and
# noise meet all three alike; each figure is the whole process as the shell
# starts and reaps it. Quoted: the median of each, and the medians of the
# rounds' ratios to cat. Then the tool and cat with hyperfine (its medians;
# it runs each command in a batch, so a noisy machine moves that ratio more).
cp "$work/tool.out" "$work/report.txt"
rounds=${KSWITCH_BENCH_ROUNDS:-300}
run_one() {  # prints the wall time of one run in seconds
  local t0 t1
  case $1 in
  tool) t0=$EPOCHREALTIME; "$tool" >"$work/sink"; t1=$EPOCHREALTIME ;;
  floor) t0=$EPOCHREALTIME; "$floor" >"$work/sink"; t1=$EPOCHREALTIME ;;
  cat) t0=$EPOCHREALTIME; cat "$work/report.txt" >"$work/sink"; t1=$EPOCHREALTIME ;;
  esac
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.9f", b - a }'
}
for _ in $(seq 20); do run_one tool >/dev/null; run_one floor >/dev/null; run_one cat >/dev/null; done  # warm-up
for i in $(seq "$rounds"); do
  case $((i % 3)) in
  0) t=$(run_one tool); f=$(run_one floor); c=$(run_one cat) ;;
  1) f=$(run_one floor); c=$(run_one cat); t=$(run_one tool) ;;
  2) c=$(run_one cat); t=$(run_one tool); f=$(run_one floor) ;;
  esac
  echo "$t $f $c"
done | awk '{ print $1, $2, $3, $1 / $3, $2 / $3 }' >"$work/rounds"
median_of() { cut -d' ' -f"$1" "$work/rounds" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
awk -v t="$(median_of 1)" -v f="$(median_of 2)" -v c="$(median_of 3)" -v rt="$(median_of 4)" -v rf="$(median_of 5)" \
  -v n="$rounds" 'BEGIN {
  printf "wall time, %d interleaved rounds, medians: kswitch %.0f us, printf floor %.0f us, cat %.0f us\n", n, t * 1e6, f * 1e6, c * 1e6
  printf "  median ratio to cat: kswitch %.2fx, printf floor %.2fx\n", rt, rf }'
hyperfine -N --warmup 10 --runs 200 --output="$work/sink" --style none --export-json "$work/hyperfine.json" \
  "$tool" "cat $work/report.txt" >/dev/null 2>&1
awk '/"median":/ { gsub(/[ ,]/, ""); split($0, kv, ":"); m[++n] = kv[2] } END {
  printf "wall time, hyperfine, 200 runs each: kswitch %.0f us, cat %.0f us (medians): %.2fx\n", m[1] * 1e6, m[2] * 1e6, m[1] / m[2] }' "$work/hyperfine.json"

# The write calls that carry the output, to a pipe and to a file.
strace -o "$work/pipe.trace" -e trace=write "$tool" | cat >/dev/null
strace -o "$work/file.trace" -e trace=write "$tool" >"$work/file.out"
echo "write calls on standard output: to a pipe $(grep -c '^write(1,' "$work/pipe.trace"), to a file $(grep -c '^write(1,' "$work/file.trace")"
