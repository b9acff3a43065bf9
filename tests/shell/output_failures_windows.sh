# kswitch.exe's standard output that cannot be written, under wine: a full
# device, a file on a disk that fills up part way through the report, a
# descriptor open for reading only, a pipe whose reader has gone (Windows
# raises no signal for it). The line on standard error names the reason of
# the write that failed, a full disk and a closed pipe as such, whether
# that write was the banner's, before the lock is asked for, or one in the
# middle of the report; the board's file fares as with working output.
. "$(dirname "$0")/harness.sh"
case "${KSWITCH_EMULATOR:-}" in
*wine*) ;;
*) skip_all "the Windows program's output, under the wine wrapper" ;;
esac
[ -w /dev/full ] || skip_all "no /dev/full here"
read -ra emulator <<<"$KSWITCH_EMULATOR"

# Run by root, the program runs as the wrapper's unprivileged user, which
# must own the board's directory.
wine_user=$(id -un)
[ "$(id -u)" = 0 ] && wine_user=${KSWITCH_WINE_USER:-nobody}
new_board() {
  local d
  d=$(scratch) && cp "$sample" "$d/kirwel.dat" && chown -R "$wine_user" "$d" && echo "$d"
}
same_file() { cmp -s "$1" "$2"; }

# The sample after /fm=1 /tm=4, from a run whose output works.
# Each made so, or the check ends: an empty name would run it in the
# build tree.
reference=$(new_board) || exit 1
(cd "$reference" && "${emulator[@]}" "$KSWITCH" /fm=1 /tm=4 >"$reference.out" 2>"$reference.err")
status=$?
check "the exchange with working output saves and reports (status $status: $(tr -d '\r' <"$reference.out" | sed -n 2,3p | tr '\n' ' '))" \
  bash -c '[ ! -s "$1.err" ] && grep -q "^$3" "$1.out" && ! cmp -s "$1/kirwel.dat" "$2"' _ \
  "$reference" "$sample" "$(switching 1 4)"
exchanged=$reference/kirwel.dat

# run_to WHERE DIR ARGS...: standard output to /dev/full ("full"), to a
# file on a file system of 64 KiB, which the report fills part way through
# ("filling": mounted in a mount namespace of the run's own, gone with it),
# or to a descriptor open for reading only ("read-only"); sets status and
# err (the error line without the text stream's CR).
run_to() {
  local where=$1 dir=$2
  shift 2
  case $where in
  full) (cd "$dir" && exec "${emulator[@]}" "$KSWITCH" "$@" >/dev/full 2>"$dir.err") ;;
  filling)
    mkdir -p "$dir.disk"
    (cd "$dir" && exec unshare --mount --propagation private sh -c \
      'mount -t tmpfs -o size=64k kswitch-small "$0" && exec "$@" >"$0/report"' \
      "$dir.disk" "${emulator[@]}" "$KSWITCH" "$@" 2>"$dir.err")
    ;;
  read-only) (cd "$dir" && exec "${emulator[@]}" "$KSWITCH" "$@" 1<"$sample" 2>"$dir.err") ;;
  esac
  status=$?
  tr -d '\r' <"$dir.err" >"$dir.err.lf"
  err=$dir.err.lf
}

# A small file system of its own needs root and mount namespaces.
can_fill=
[ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null && can_fill=yes

for where in full filling read-only; do
  line=$(output_lost 'No space left on device')
  [ $where = read-only ] && line=$(output_lost 'Bad file descriptor')
  if [ $where = filling ] && [ -z "$can_fill" ]; then
    echo "        (a disk that fills part way is not tried: it needs root and a mount namespace)"
    continue
  fi

  d=$(new_board) || exit 1
  run_to $where "$d"
  check "report, output $where: exit status 2 (got $status)" [ "$status" -eq 2 ]
  check "report, output $where: the reason on standard error ($(cat "$err"))" one_line "$err" "$line"
  check "report, output $where: the board's file is untouched" same_file "$d/kirwel.dat" "$sample"

  d=$(new_board) || exit 1
  run_to $where "$d" /fm=1 /tm=4
  check "exchange, output $where: exit status 2 (got $status)" [ "$status" -eq 2 ]
  check "exchange, output $where: the reason on standard error ($(cat "$err"))" one_line "$err" "$line"
  check "exchange, output $where: saved exactly as with working output" same_file "$d/kirwel.dat" "$exchanged"

  # The document is written after the board's file was read to its end,
  # which leaves the system's last error set.
  d=$(new_board) || exit 1
  run_to $where "$d" --json
  check "document, output $where: exit status 2 (got $status)" [ "$status" -eq 2 ]
  check "document, output $where: the reason on standard error ($(cat "$err"))" one_line "$err" "$line"
  check "document, output $where: the board's file is untouched" same_file "$d/kirwel.dat" "$sample"
done

# The C runtime fails the writes into a pipe whose reader has gone inside
# its own flushing, and the last flush then goes through: the reason is the
# one that failed write left, and it says that the pipe is closed (the C
# runtime's own errno for it is EINVAL, "Invalid argument").
pipe_line="$(output_lost 'Broken pipe')"
for args in "" "/fm=1 /tm=4"; do
  d=$(new_board) || exit 1
  (cd "$d" && sleep 0.3 && exec "${emulator[@]}" "$KSWITCH" $args 2>"$d.err") | (exec 0<&-)
  status=${PIPESTATUS[0]}
  tr -d '\r' <"$d.err" >"$d.err.lf"
  what="report into a closed pipe"
  [ -n "$args" ] && what="exchange into a closed pipe"
  check "$what: exit status 2 (got $status)" [ "$status" -eq 2 ]
  check "$what: the reason on standard error ($(cat "$d.err.lf"))" \
    bash -c '[ "$(wc -l <"$1")" -eq 1 ] && grep -Eqx "$2" "$1"' _ "$d.err.lf" "$pipe_line"
  if [ -n "$args" ]; then
    check "$what: saved exactly as with working output" same_file "$d/kirwel.dat" "$exchanged"
  else
    check "$what: the board's file is untouched" same_file "$d/kirwel.dat" "$sample"
  fi
done
finish
