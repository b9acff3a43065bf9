# Sourced by the packaging checks: the shell checks' harness (the tool, its
# banner, boards), and what the packages are checked with.
. "$KSWITCH_SOURCE_DIR/tests/shell/harness.sh"

# One scratch directory for the whole check.
work=$(scratch) || exit 1

# Runs a program built for the target: the tool, or one unpacked from a
# package. The emulator words are split on purpose.
target_run() {
  # shellcheck disable=SC2086
  $KSWITCH_EMULATOR "$@"
}

# Ends the check as skipped unless every program named is installed.
need_programs() {
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null 2>&1 || skip_all "$p is not installed"
  done
}

# Succeeds when a file is compressed as Debian ships documentation
# (gzip -9n): sound, at the highest level, without the original name or time.
gzip_9n() {
  local header
  gzip -t "$1" || return 1
  # Bytes 3 (flags), 4-7 (time) and 8 (2: the highest level) of the header.
  header=$(od -An -tx1 -j3 -N6 "$1" | tr -d ' \n')
  [ "$header" = 000000000002 ] || {
    echo "$1: gzip header flags, time, level: $header"
    return 1
  }
}

# Succeeds when every line of a text file ends in CR LF and no other CR is
# in it; prints what it found otherwise.
crlf_text() {
  local lines crlf cr
  lines=$(tr -cd '\n' <"$1" | wc -c)
  crlf=$(grep -c $'\r$' "$1")
  cr=$(tr -cd '\r' <"$1" | wc -c)
  if [ "$lines" = 0 ] || [ "$crlf" != "$lines" ] || [ "$cr" != "$lines" ]; then
    echo "$1: $lines lines, $crlf end in CR LF, $cr CRs"
    return 1
  fi
}

# logged <log> <command...>: runs the command with its output in the log and
# counts a failure, the log shown, when it fails. Returns its status.
logged() {
  local log=$1 status
  shift
  "$@" >"$log" 2>&1
  status=$?
  if [ $status = 0 ]; then
    harness_passed=$((harness_passed + 1))
  else
    tail -n 60 "$log"
    bad "$* ended with status $status (log above)"
  fi
  return $status
}

# Succeeds when grep, given these arguments, finds nothing (and prints what
# it does find): `check "what" none -x word file`.
none() {
  ! grep "$@"
}
