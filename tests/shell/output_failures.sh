# Standard output that fails in ways only strace can make or see: a write
# error that passes, and the descriptors a run opens with standard output
# closed. (A full device, a closed descriptor and a closed pipe are rows of
# the black-box suite.)
. "$(dirname "$0")/harness.sh"
need_strace_of_tool
work=$(scratch) || exit 1
# The sample board after /fm=1 /tm=4, and what that run prints, from a run
# whose output works: the case below must save exactly this file.
d=$(board)
(cd "$d" && tool /fm=1 /tm=4 >"$work/reference.out" 2>"$work/reference.err")
[ $? -eq 0 ] && [ ! -s "$work/reference.err" ] || bad "the reference exchange did not work"
saved=$work/saved.dat
cp "$d/kirwel.dat" "$saved"

# A write error that passes: the first write, the banner flushed before the
# lock is asked for, fails with EIO; the write of the "Switching" line and
# the report, once the lock is let go, goes through.
# The save must land all the same, and the lost line must still count,
# with the reason of the write that lost it.
d=$(board)
(cd "$d" && exec strace -o /dev/null -e trace=write -e inject=write:error=EIO:when=1 \
  "$KSWITCH" /fm=1 /tm=4 >"$d.out" 2>"$d.err")
status=$?
check "a passing EIO on the first write: exit status 2 (got $status)" [ "$status" -eq 2 ]
check "a passing EIO on the first write: one line on standard error" \
  one_line "$d.err" "$(output_lost 'Input/output error')"
check "a passing EIO on the first write: saved exactly as with working output" cmp -s "$d/kirwel.dat" "$saved"
check "a passing EIO on the first write: the report still follows" \
  [ "$(tail -n +2 "$work/reference.out" | cmp - "$d.out" && echo same)" = same ]

# With standard output closed at start (standard input too, so that the
# lowest free descriptor would be 1 for the second file), no file the run
# opens may take standard output's descriptor: the report would be written
# into it. (The loader's own files, opened and closed before the tool
# starts, do not count.)
d=$(board)
(cd "$d" && exec strace -f -o "$d.trace" -e trace=open,openat,creat "$KSWITCH" /fm=1 /tm=4 <&- >&- 2>/dev/null)
check "strace could watch an exchange with standard output closed" grep -q kirwel "$d.trace"
check "neither the board's file nor a temporary file nor the directory takes descriptor 1" \
  bash -c '! grep -E "= 1\$" "$1" | grep -F "$2"' _ "$d.trace" "$(basename "$d")"

finish
