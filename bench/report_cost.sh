#!/usr/bin/env bash
# What a whole report run costs, side by side with cat of the same bytes and
# with its floor: a bare C program (bench/printf_floor.c) that prints the
# same lines with the same format strings through printf, built with the
# same release flags. On one random 86,400-byte kirwel.dat (or the file
# given), it measures
#   - instructions of the whole process (callgrind): the report, the JSON
#     document, the floor and cat, output to a file;
#   - wall time against cat's, in interleaved rounds and with hyperfine, on
#     any core and on two (taskset -c 0,1);
#   - the write calls that carry the report, to a pipe and to a file (strace);
#   - the tool's size, and how long report/report.cpp takes to compile under
#     g++ and clang++-14.
# With KSWITCH_BASELINE=<another kswitch> (such as one built from an older
# tree) that program's report and document are measured beside.
# Usage: bash bench/report_cost.sh [kirwel.dat]   (default: a fresh random one)
# Needs valgrind, hyperfine, strace and a C compiler; builds in build-bench/.
set -euo pipefail
# cat is measured in the caller's locale, as a user runs it, and in the C
# locale, where it loads no locale data; the tool loads none either way.
caller_lc_all=${LC_ALL-}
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
baseline=${KSWITCH_BASELINE:-}

mkdir "$work/board"
if [ $# -gt 0 ]; then
  cp "$1" "$work/board/kirwel.dat"
else
  head -c 86400 /dev/urandom >"$work/board/kirwel.dat"
fi
cd "$work/board"
"$tool" >"$work/tool.out"
"$tool" --json >"$work/tool.json"
"$floor" >"$work/floor.out"
cmp -s "$work/tool.out" "$work/floor.out" || {
  echo "the floor prints other bytes than the tool" >&2
  exit 1
}
echo "board: $(wc -c <kirwel.dat) bytes; report: $(wc -l <"$work/tool.out") lines, $(wc -c <"$work/tool.out") bytes;" \
  "JSON document: $(wc -c <"$work/tool.json") bytes"

# ---- instructions
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" >"$work/run.out" 2>"$work/callgrind.log"
  sed -n 's/.*Collected : \([0-9]*\)/\1/p' "$work/callgrind.log"
}
tool_ir=$(instructions "$tool")
json_ir=$(instructions "$tool" --json)
floor_ir=$(instructions "$floor")
cat_c_ir=$(instructions cat "$work/tool.out")
if [ -n "$caller_lc_all" ]; then
  cat_ir=$(LC_ALL=$caller_lc_all instructions cat "$work/tool.out")
else
  cat_ir=$(env -u LC_ALL bash -c "$(declare -f instructions); work='$work'; instructions cat '$work/tool.out'")
fi
awk -v t="$tool_ir" -v j="$json_ir" -v f="$floor_ir" -v c="$cat_ir" -v cc="$cat_c_ir" -v l="${caller_lc_all:-${LANG:-unset}}" 'BEGIN {
  printf "instructions, whole process: report %d (%.2fx cat, %.3fx the floor), JSON %d (%.2fx the report),", t, t / c, t / f, j, j / t
  printf " printf floor %d (%.2fx cat)\n", f, f / c
  printf "  cat %d in the caller'"'"'s locale (%s), %d in the C locale, where the report is %.2fx cat\n", c, l, cc, t / cc }'
if [ -n "$baseline" ]; then
  base_ir=$(instructions "$baseline")
  base_json_ir=$(instructions "$baseline" --json)
  awk -v t="$tool_ir" -v j="$json_ir" -v b="$base_ir" -v bj="$base_json_ir" -v c="$cat_ir" 'BEGIN {
    printf "  baseline: report %d (%.2fx cat), JSON %d (%.2fx its report); now %.3fx and %.3fx of it\n", b, b / c, bj, bj / b, t / b, j / bj }'
fi

# ---- wall time, output to a file: the commands in turn (the baseline's
# too, when given), one run each, the order rotating every round, so that
# the machine's drift and noise meet all alike; each figure is the whole
# process as the shell starts and reaps it. Quoted: the median of each,
# and the medians of the rounds' ratios to cat. Then with hyperfine (its
# medians; it runs each command in a batch, so a noisy machine moves that
# ratio more).
rounds=${KSWITCH_BENCH_ROUNDS:-300}
names=(report JSON "printf floor" cat)
commands=("$tool" "$tool --json" "$floor" "cat $work/tool.out")
if [ -n "$baseline" ]; then
  names+=("baseline report" "baseline JSON")
  commands+=("$baseline" "$baseline --json")
fi
cat_at=3
run_one() { # prints the wall time of one run of command $1 in seconds
  local t0 t1
  # shellcheck disable=SC2086 # the command is words
  t0=$EPOCHREALTIME; ${commands[$1]} >"$work/sink"; t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.9f", b - a }'
}
median_of() { cut -d' ' -f"$1" "$work/rounds" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
quartiles_of() { cut -d' ' -f"$1" "$work/rounds" | sort -g | awk '{ v[NR] = $1 } END { printf "%.0f to %.0f us", v[int(NR / 4) + 1] * 1e6, v[int(3 * NR / 4)] * 1e6 }'; }
interleaved() { # $1: a word for the line
  local n=${#commands[@]} i k line times
  for _ in $(seq 20); do for ((k = 0; k < n; k++)); do run_one $k >/dev/null; done; done
  for i in $(seq "$rounds"); do
    times=()
    for ((k = 0; k < n; k++)); do
      local c=$(((i + k) % n))
      times[c]=$(run_one $c)
    done
    echo "${times[*]}"
  done | awk -v c=$((cat_at + 1)) '{ line = $0; for (k = 1; k <= NF; k++) line = line " " $k / $c; print line }' >"$work/rounds"
  line="wall time$1, $rounds interleaved rounds, medians:"
  for ((k = 0; k < n; k++)); do line+=" ${names[k]} $(awk -v t="$(median_of $((k + 1)))" 'BEGIN { printf "%.0f", t * 1e6 }') us,"; done
  echo "${line%,}"
  echo "  cat's middle half of the rounds (its noise): $(quartiles_of $((cat_at + 1))); the report's: $(quartiles_of 1)"
  line="  median ratio to cat:"
  for ((k = 0; k < n; k++)); do
    [ $k = $cat_at ] && continue
    line+=" ${names[k]} $(awk -v r="$(median_of $((n + k + 1)))" 'BEGIN { printf "%.2f", r }')x,"
  done
  echo "${line%,}"
}
hyperfine_pair() { # $1: a word for the line
  hyperfine -N --warmup 10 --runs 200 --output="$work/sink" --style none --export-json "$work/hyperfine.json" \
    "$tool" "$tool --json" "cat $work/tool.out" >/dev/null 2>&1
  awk -v l="$1" '/"median":/ { gsub(/[ ,]/, ""); split($0, kv, ":"); m[++n] = kv[2] } END {
    printf "wall time%s, hyperfine, 200 runs each, medians: report %.0f us (%.2fx cat), JSON %.0f us (%.2fx cat), cat %.0f us\n", l, m[1] * 1e6, m[1] / m[3], m[2] * 1e6, m[2] / m[3], m[3] * 1e6 }' "$work/hyperfine.json"
}
interleaved ""
hyperfine_pair ""
if command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null; then
  # Everything on two cores, as on a small machine: this shell, and so the
  # rounds' awk and hyperfine, share them with the commands measured.
  all_cores=$(taskset -p $$ | awk '{ print $NF }')
  taskset -p 3 $$ >/dev/null
  interleaved " on cores 0 and 1"
  hyperfine_pair " on cores 0 and 1"
  taskset -p "$all_cores" $$ >/dev/null
fi

# ---- the write calls that carry the output, to a pipe and to a file
strace -o "$work/pipe.trace" -e trace=write "$tool" | cat >/dev/null
strace -o "$work/file.trace" -e trace=write "$tool" >"$work/file.out"
echo "write calls on standard output: to a pipe $(grep -c '^write(1,' "$work/pipe.trace"), to a file $(grep -c '^write(1,' "$work/file.trace")"

# ---- size, and the report's compile time
read -r text data bss _ < <(size "$tool" | tail -1)
echo "the tool: $(stat -c %s "$tool") bytes on disk; text $text, data $data, bss $bss"
for compiler in g++ clang++-14; do
  command -v "$compiler" >/dev/null || continue
  best=
  for _ in 1 2 3; do
    t0=$EPOCHREALTIME
    "$compiler" -std=c++20 -O3 -DNDEBUG -I"$source_dir" -c "$source_dir/report/report.cpp" -o "$work/report.o"
    t1=$EPOCHREALTIME
    best=$(awk -v a="$t0" -v b="$t1" -v m="$best" 'BEGIN { t = b - a; print (m == "" || t < m) ? t : m }')
  done
  echo "report/report.cpp compiled by $compiler -O3: $(awk -v t="$best" 'BEGIN { printf "%.2f", t }') s (the best of 3)"
done
