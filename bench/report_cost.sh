#!/usr/bin/env bash
# What a whole report run costs, side by side with cat of the same bytes and
# with its floor: a bare C program (bench/printf_floor.c) that prints the
# same lines with the same format strings through printf, built with the
# same release flags. On one random 86,400-byte kirwel.dat (or the file
# given), it measures
#   - instructions of the whole process (callgrind): the report, the JSON
#     document, the floor and cat, output to a file; and the start of a
#     process, by the object it runs in: the tool's --version, the same tool
#     linked to bind its C library symbols lazily (without -z now), and a C
#     program that does nothing, built alike;
#   - wall time against cat's, in rounds of one run each in a fresh random
#     order, and with hyperfine, on any core and on two (taskset -c 0,1);
#   - the write calls that carry the output, to a pipe and to a file, and
#     an exchange's (strace); the system calls of a report run, an exchange,
#     an --apply of one changed member, and a C program that does nothing;
#   - CPU time, elapsed time and page faults (perf stat), where perf runs;
#   - the tool's size, and how long report/report.cpp takes to compile under
#     g++ and clang++-14.
# With KSWITCH_BASELINE=<another kswitch> (such as one built from an older
# tree) that program's report and document are measured beside.
# Usage: bash bench/report_cost.sh [kirwel.dat]   (default: a fresh random one)
# Needs valgrind, hyperfine, strace and a C compiler; builds in build-bench/
# and build-bench-lazy/.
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
# The same tool with the same code, its C library symbols bound as they are
# first called: what binding them all at start (-z now) costs. The release
# build adds -z now itself (cmake/hardening.cmake), so -z lazy goes last on
# the link line, among the libraries, where the linker takes it over.
cmake -S "$source_dir" -B "$build-lazy" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKSWITCH_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$hardening_c" -DCMAKE_EXE_LINKER_FLAGS="$hardening_ld" \
  -DCMAKE_CXX_STANDARD_LIBRARIES="-Wl,-z,lazy" >/dev/null
cmake --build "$build-lazy" --target kswitch -j 4 >/dev/null
# shellcheck disable=SC2086 # the flags are several words
${CC:-cc} -std=c11 -O3 -DNDEBUG $hardening_c $hardening_ld -o "$build/printf_floor" "$source_dir/bench/printf_floor.c"
# What any dynamically linked program costs to start and end.
echo 'int main(void) { return 0; }' >"$work/nothing.c"
# shellcheck disable=SC2086
${CC:-cc} -std=c11 -O3 -DNDEBUG $hardening_c $hardening_ld -o "$build/nothing" "$work/nothing.c"
tool=$build/kswitch
floor=$build/printf_floor
nothing=$build/nothing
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
# The last run's instructions by the object they ran in: the dynamic loader
# (ld-linux), the C library (libc) and the program (prog). Each cost line
# of the profile counts for the object it stands under; the cost after a
# call line is the callee's, counted where the callee stands.
by_object() {
  awk -v prog="$1" '/^c?ob=/ { id = $1; sub(/^c?ob=/, "", id); if (NF > 1) name[id] = $2; if ($0 ~ /^ob=/) ob = id; next }
    /^calls=/ { skip = 1; next }
    /^[0-9+*-]/ { if (skip) { skip = 0; next } cost[ob] += $2 }
    END { for (o in cost) { n = name[o]; k = n ~ /ld-linux/ ? "ld" : n ~ /libc\.so/ ? "libc" : n == prog ? "prog" : "other"; s[k] += cost[o] }
      printf "%d %d %d\n", s["ld"], s["libc"], s["prog"] }' "$work/callgrind.out"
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
version_ir=$(instructions "$tool" --version)
read -r version_ld version_libc version_own < <(by_object "$tool")
lazy_ir=$(instructions "$build-lazy/kswitch" --version)
read -r lazy_ld _ _ < <(by_object "$build-lazy/kswitch")
nothing_ir=$(instructions "$nothing")
read -r nothing_ld _ _ < <(by_object "$nothing")
functions=$(readelf -rW "$tool" | grep -c 'R_X86_64_JUMP_SLOT' || true)
relative=$(readelf -rW "$tool" | grep -c 'R_X86_64_RELATIVE' || true)
awk -v v="$version_ir" -v vl="$version_ld" -v vc="$version_libc" -v vo="$version_own" -v l="$lazy_ir" -v ll="$lazy_ld" \
  -v n="$nothing_ir" -v nl="$nothing_ld" -v t="$tool_ir" -v f="$functions" -v r="$relative" 'BEGIN {
  printf "start: --version %d: the loader %d, the C library %d, the tool %d;", v, vl, vc, vo
  printf " a C program that does nothing %d (the loader %d)\n", n, nl
  printf "  bound lazily %d (the loader %d), so binding the %d functions'"'"' symbols at start costs %d;", l, ll, f, v - l
  printf " the tool'"'"'s %d relative relocations and the rest of its loading %d\n", r, ll - nl
  printf "  the report'"'"'s own work (report run less --version) %d\n", t - v }'
if [ -n "$baseline" ]; then
  base_ir=$(instructions "$baseline")
  base_json_ir=$(instructions "$baseline" --json)
  awk -v t="$tool_ir" -v j="$json_ir" -v b="$base_ir" -v bj="$base_json_ir" -v c="$cat_ir" 'BEGIN {
    printf "  baseline: report %d (%.2fx cat), JSON %d (%.2fx its report); now %.3fx and %.3fx of it\n", b, b / c, bj, bj / b, t / b, j / bj }'
fi

# ---- wall time, output to a file: the commands one run each in every
# round (the baseline's too, when given), in a fresh random order each
# round, so that no command always follows the same one and the machine's
# drift and noise meet all alike. Each command writes into a file of its
# own, emptied before its timing starts, so that no run pays for freeing
# what another wrote. Each figure is the whole process as the shell starts
# and reaps it. Quoted: the median of each, and the medians of the rounds'
# ratios to cat. Then with hyperfine (its medians; it runs each command in
# a batch, so a noisy machine moves that ratio more; it too empties its
# output file before each run, in its own process). Every command runs in
# the C locale, cat included (LC_ALL=C above).
rounds=${KSWITCH_BENCH_ROUNDS:-300}
names=(report JSON "printf floor" "cat (C locale)")
commands=("$tool" "$tool --json" "$floor" "cat $work/tool.out")
if [ -n "$baseline" ]; then
  names+=("baseline report" "baseline JSON")
  commands+=("$baseline" "$baseline --json")
fi
cat_at=3
run_one() { # prints the wall time of one run of command $1 in seconds
  local t0 t1
  : >"$work/sink.$1"
  # shellcheck disable=SC2086 # the command is words
  t0=$EPOCHREALTIME; ${commands[$1]} >"$work/sink.$1"; t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.9f", b - a }'
}
median_of() { cut -d' ' -f"$1" "$work/rounds" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
quartiles_of() { cut -d' ' -f"$1" "$work/rounds" | sort -g | awk '{ v[NR] = $1 } END { printf "%.0f to %.0f us", v[int(NR / 4) + 1] * 1e6, v[int(3 * NR / 4)] * 1e6 }'; }
shuffled() { # prints 0 to $1 - 1 in a random order (Fisher-Yates)
  local order=() k j swap
  for ((k = 0; k < $1; k++)); do order[k]=$k; done
  for ((k = $1 - 1; k > 0; k--)); do
    j=$((RANDOM % (k + 1)))
    swap=${order[k]}
    order[k]=${order[j]}
    order[j]=$swap
  done
  echo "${order[*]}"
}
interleaved() { # $1: a word for the line
  local n=${#commands[@]} c line times
  for _ in $(seq 20); do for c in $(shuffled "$n"); do run_one "$c" >/dev/null; done; done
  for _ in $(seq "$rounds"); do
    times=()
    for c in $(shuffled "$n"); do times[c]=$(run_one "$c"); done
    echo "${times[*]}"
  done | awk -v c=$((cat_at + 1)) '{ line = $0; for (k = 1; k <= NF; k++) line = line " " $k / $c; print line }' >"$work/rounds"
  line="wall time$1, $rounds rounds in random order, medians:"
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
    printf "wall time%s, hyperfine, 200 runs each, medians: report %.0f us (%.2fx cat), JSON %.0f us (%.2fx cat), cat (C locale) %.0f us\n", l, m[1] * 1e6, m[1] / m[3], m[2] * 1e6, m[2] / m[3], m[3] * 1e6 }' "$work/hyperfine.json"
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

# ---- the write calls that carry the output, to a pipe and to a file; an
# exchange's, which writes what it has printed before it waits for the
# board, and the rest at its end
strace -o "$work/pipe.trace" -e trace=write "$tool" | cat >/dev/null
strace -o "$work/file.trace" -e trace=write "$tool" >"$work/file.out"
cp kirwel.dat "$work/kirwel.dat.kept"
strace -o "$work/exchange.trace" -e trace=write "$tool" /fm=1 /tm=4 >"$work/file.out"
echo "write calls on standard output: report to a pipe $(grep -c '^write(1,' "$work/pipe.trace"), to a file" \
  "$(grep -c '^write(1,' "$work/file.trace"); an exchange $(grep -c '^write(1,' "$work/exchange.trace")" \
  "($(sed -n 's/^write(1, .*) = \([0-9]*\)$/\1/p' "$work/exchange.trace" | paste -sd+) bytes)"

# ---- system calls, each program's own and its process's start and end
# (strace -f -c: every call, failed ones too). Two --apply runs change one
# member: in a document of the printed one's first lines, which name what it
# is, and in the whole printed document.
syscalls() { strace -f -c -o "$work/count.trace" "$@" >"$work/run.out" 2>&1 || true; awk '$NF == "total" { print $4 }' "$work/count.trace"; }
nchans=$(sed -n 's/^    "nchans": \(-\{0,1\}[0-9]*\),$/\1/p' "$work/tool.json")
other_nchans=$((nchans == 1 ? 2 : 1))
{
  sed -n '1,3p' "$work/tool.json"
  echo "  \"general\": {\"nchans\": $other_nchans}"
  echo "}"
} >"$work/one-member.json"
sed "s/^    \"nchans\": $nchans,$/    \"nchans\": $other_nchans,/" "$work/tool.json" >"$work/whole.json"
report_calls=$(syscalls "$tool")
version_calls=$(syscalls "$tool" --version)
nothing_calls=$(syscalls "$nothing")
exchange_calls=$(syscalls "$tool" /fm=1 /tm=4)
cp "$work/kirwel.dat.kept" kirwel.dat
apply_calls=$(syscalls "$tool" --apply "$work/one-member.json")
cp "$work/kirwel.dat.kept" kirwel.dat
whole_calls=$(syscalls "$tool" --apply "$work/whole.json")
cp "$work/kirwel.dat.kept" kirwel.dat
echo "system calls: a C program that does nothing $nothing_calls, --version $version_calls, report $report_calls," \
  "exchange $exchange_calls, --apply of one member $apply_calls, of the whole document $whole_calls (as user $(id -un))"

# ---- the saves' wall time: an exchange and the two --apply runs, each run
# on the same board, put back before it outside the timing
hyperfine -N --warmup 5 --runs 100 --prepare "cp $work/kirwel.dat.kept kirwel.dat" --output="$work/sink" --style none \
  --export-json "$work/saves.json" "$tool /fm=1 /tm=4" "$tool --apply $work/one-member.json" \
  "$tool --apply $work/whole.json" >/dev/null 2>&1
cp "$work/kirwel.dat.kept" kirwel.dat
awk '/"median":/ { gsub(/[ ,]/, ""); split($0, kv, ":"); m[++n] = kv[2] } END {
  printf "saves, hyperfine, 100 runs each, medians: exchange %.0f us, --apply of one member %.0f us (%.2fx),", m[1] * 1e6, m[2] * 1e6, m[2] / m[1]
  printf " of the whole document %.0f us (%.2fx)\n", m[3] * 1e6, m[3] / m[1] }' "$work/saves.json"

# ---- CPU, elapsed time and page faults, where perf can count them
if command -v perf >/dev/null && perf stat -e task-clock true >/dev/null 2>&1; then
  perf_line() { # $1: a name; the command after it
    local name=$1
    shift
    perf stat -r 50 -e task-clock,page-faults -x, -o "$work/perf.csv" "$@" >"$work/run.out" 2>/dev/null
    awk -F, -v n="$name" '$3 == "task-clock" { cpu = $1 } $3 == "page-faults" { pf = $1 } END {
      printf "  %s: %.2f ms of CPU, %d page faults;", n, cpu, pf }' "$work/perf.csv"
  }
  echo "perf stat, 50 runs each, means:$(perf_line report "$tool")$(perf_line "cat (C locale)" cat "$work/tool.out")"
fi

# ---- size, and the report's compile time
read -r text data bss _ < <(size "$tool" | tail -1)
echo "the tool: $(stat -c %s "$tool") bytes on disk; text $text, data $data, bss $bss"
objects_text() { size "$@" | awk 'NR > 1 { n += $1 } END { print n }'; }
document_objects=$build/CMakeFiles/kswitch_document.dir/document
echo "  text of the report's code $(objects_text "$build"/CMakeFiles/kswitch_report.dir/report/*.o)," \
  "of the document's writer $(objects_text "$document_objects"/json_*.o), of --apply's reader" \
  "$(objects_text "$document_objects"/reader.cpp.o)"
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
