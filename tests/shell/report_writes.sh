# The whole report, and the whole JSON document, reach standard output in at
# most four write calls, to a pipe and to a file alike, and those calls carry
# every byte.
. "$(dirname "$0")/harness.sh"
work=$(scratch) || exit 1
need_strace_of_tool

dir=$(board)
cd "$dir" || exit 1
for what in report document; do
  args=()
  [ $what = document ] && args=(--json)
  strace -o "$work/pipe.trace" -e trace=write "$KSWITCH" "${args[@]}" | cat >"$work/pipe.out"
  strace -o "$work/file.trace" -e trace=write "$KSWITCH" "${args[@]}" >"$work/file.out"
  check "the $what differs between a pipe and a file" cmp "$work/pipe.out" "$work/file.out"
  lines=$(wc -l <"$work/file.out")
  size=$(wc -c <"$work/file.out")
  check "the $what has only $lines lines" test "$lines" -gt 4000

  for kind in pipe file; do
    calls=$(grep -c '^write(1, ' "$work/$kind.trace")
    bytes=$(sed -n 's/^write(1, .*) *= \([0-9][0-9]*\)$/\1/p' "$work/$kind.trace" | awk '{ s += $1 } END { print s + 0 }')
    echo "the $what to a $kind: $lines lines, $size bytes in $calls write calls"
    check "the write calls of the $what to a $kind carry $bytes bytes, the output has $size" test "$bytes" = "$size"
    check "$calls write calls of the $what to a $kind; at most 4 allowed" test "$calls" -ge 1 -a "$calls" -le 4
  done
done
finish
