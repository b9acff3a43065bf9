# Standard output that cannot be written: a full device, a descriptor closed
# at start, a pipe whose reader has gone. The board's file must fare exactly
# as if the output worked; the exit status and one line on standard error
# say that the output was lost (status 1 for a failed save still wins), and
# a closed pipe ends a run that saved or changed nothing by SIGPIPE, silently.
. "$(dirname "$0")/harness.sh"
case "$KSWITCH_EMULATOR" in
*wine*) skip_all "no /dev/full, closed descriptors or SIGPIPE under wine" ;;
esac
[ -w /dev/full ] || skip_all "no /dev/full here"
work=$(scratch)
# The sample board after /fm=1 /tm=4, and what that run prints, from a run
# whose output works: the cases below must save exactly this file.
d=$(board)
(cd "$d" && tool /fm=1 /tm=4 >"$work/reference.out" 2>"$work/reference.err")
[ $? -eq 0 ] && [ ! -s "$work/reference.err" ] || bad "the reference exchange did not work"
saved=$work/saved.dat
cp "$d/kirwel.dat" "$saved"

no_space=$(output_lost 'No space left on device')
bad_descriptor=$(output_lost 'Bad file descriptor')
broken_pipe=$(output_lost 'Broken pipe')

# run_to WHERE DIR ARGS...: runs the tool in DIR with standard output to
# /dev/full ("full") or closed ("closed"); sets status, err.
run_to() {
  local where=$1 dir=$2
  shift 2
  err=$dir.err
  case $where in
  full) (cd "$dir" && exec $KSWITCH_EMULATOR "$KSWITCH" "$@" >/dev/full 2>"$err") ;;
  closed) (cd "$dir" && exec $KSWITCH_EMULATOR "$KSWITCH" "$@" >&- 2>"$err") ;;
  esac
  status=$?
}

# run_into_closed_pipe DIR ARGS...: the pipe's reader is gone before the tool
# writes anything; sets status (128 + signal when a signal ended it), err.
run_into_closed_pipe() {
  local dir=$1
  shift
  err=$dir.err
  (cd "$dir" && sleep 0.3 && exec $KSWITCH_EMULATOR "$KSWITCH" "$@" 2>"$err") | (exec 0<&-)
  status=${PIPESTATUS[0]}
}

for where in full closed; do
  line=$no_space
  [ $where = closed ] && line=$bad_descriptor

  d=$(board)
  run_to $where "$d"
  check "report, output $where: exit status 2 (got $status)" [ "$status" -eq 2 ]
  check "report, output $where: one line on standard error" one_line "$err" "$line"
  check "report, output $where: the board's file is untouched" cmp -s "$d/kirwel.dat" "$sample"

  d=$(board)
  run_to $where "$d" /fm=1 /tm=4
  check "exchange, output $where: exit status 2 (got $status)" [ "$status" -eq 2 ]
  check "exchange, output $where: one line on standard error" one_line "$err" "$line"
  check "exchange, output $where: saved exactly as with working output" cmp -s "$d/kirwel.dat" "$saved"

  # A save that fails (a file-size limit stops the temporary file) is
  # status 1 whatever became of the output.
  d=$(board)
  (ulimit -f 40 && run_to $where "$d" /fm=1 /tm=4 && exit $status)
  status=$?
  check "failed save, output $where: exit status 1 (got $status)" [ "$status" -eq 1 ]
  check "failed save, output $where: one line on standard error" one_line "$d.err" "$line"
  check "failed save, output $where: the board's file is untouched" cmp -s "$d/kirwel.dat" "$sample"
done

# A write error that passes: the first write, the banner flushed before the
# lock is asked for, fails with EIO; the write of the "Switching" line and
# the report, once the lock is let go, goes through.
# The save must land all the same, and the lost line must still count.
if command -v strace >/dev/null && [ -z "$KSWITCH_EMULATOR" ]; then
  d=$(board)
  # The leak checker cannot run under a tracer (sanitized builds).
  (cd "$d" && ASAN_OPTIONS=detect_leaks=0 exec strace -o /dev/null -e trace=write -e inject=write:error=EIO:when=1 \
    "$KSWITCH" /fm=1 /tm=4 >"$d.out" 2>"$d.err")
  status=$?
  check "a passing EIO on the first write: exit status 2 (got $status)" [ "$status" -eq 2 ]
  check "a passing EIO on the first write: one line on standard error" \
    one_line "$d.err" "$(output_lost 'an earlier write failed')"
  check "a passing EIO on the first write: saved exactly as with working output" cmp -s "$d/kirwel.dat" "$saved"
  check "a passing EIO on the first write: the report still follows" \
    [ "$(tail -n +2 "$work/reference.out" | cmp - "$d.out" && echo same)" = same ]
fi

# With standard output closed at start (standard input too, so that the
# lowest free descriptor would be 1 for the second file), no file the run
# opens may take standard output's descriptor: the report would be written
# into it. (The loader's own files, opened and closed before the tool
# starts, do not count.)
if command -v strace >/dev/null && [ -z "$KSWITCH_EMULATOR" ]; then
  d=$(board)
  (cd "$d" && exec strace -f -o "$d.trace" -e trace=open,openat,creat "$KSWITCH" /fm=1 /tm=4 <&- >&- 2>/dev/null)
  check "strace could watch an exchange with standard output closed" grep -q kirwel "$d.trace"
  check "neither the board's file nor a temporary file nor the directory takes descriptor 1" \
    bash -c '! grep -E "= 1\$" "$1" | grep -F "$2"' _ "$d.trace" "$(basename "$d")"
fi

d=$(board)
run_into_closed_pipe "$d"
check "report into a closed pipe: ended by SIGPIPE (got $status)" [ "$status" -eq $((128 + 13)) ]
check "report into a closed pipe: nothing on standard error" [ ! -s "$err" ]

d=$(board)
run_into_closed_pipe "$d" /fm=1 /tm=4
check "exchange into a closed pipe: saved exactly as with working output" cmp -s "$d/kirwel.dat" "$saved"
check "exchange into a closed pipe: ended by SIGPIPE after the save (got $status)" [ "$status" -eq $((128 + 13)) ]
check "exchange into a closed pipe: nothing on standard error" [ ! -s "$err" ]

d=$(board)
(ulimit -f 40 && run_into_closed_pipe "$d" /fm=1 /tm=4 && exit $status)
status=$?
check "failed save into a closed pipe: exit status 1, no SIGPIPE (got $status)" [ "$status" -eq 1 ]
check "failed save into a closed pipe: one line on standard error" one_line "$d.err" "$broken_pipe"
check "failed save into a closed pipe: the board's file is untouched" cmp -s "$d/kirwel.dat" "$sample"

finish
