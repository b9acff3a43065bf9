# The benchmark program runs every benchmark it has, briefly, without an
# error. Only that it runs: no figure is judged here.
#   benchmark.sh [<kswitch_bench>]
. "$(dirname "$0")/common.sh"
bench=${1:-}
[ -n "$bench" ] || skip_all "no benchmark program in this build (no Google Benchmark, or KSWITCH_BENCH=OFF)"

target_run "$bench" --benchmark_list_tests=true >"$work/names"
check "kswitch_bench lists no benchmarks" test -s "$work/names"
target_run "$bench" --benchmark_min_time=0.01 >"$work/run.txt" 2>&1
status=$?
cat "$work/run.txt"
check "kswitch_bench ended with status $status" test "$status" = 0
check "a benchmark stopped with an error" none -q "ERROR OCCURRED" "$work/run.txt"
while IFS= read -r name; do
  check "no figure for $name" grep -qE "^$name +[0-9]" "$work/run.txt"
done <"$work/names"
finish
