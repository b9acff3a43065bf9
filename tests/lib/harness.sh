# Sourced by the shell checks under tests/. One small harness for all of them:
#   check "what" command...   counts a pass when the command succeeds, else a
#                             failure with the words given
#   bad "what"                counts a failure
#   skip_all "why"            ends the whole check as skipped (CTest sees 77)
#   scratch                   prints a fresh directory, removed at exit
#   finish                    prints "N passed, N failed" and ends the check,
#                             non-zero when anything failed
# Every check gets the built tool in $KSWITCH (with its emulator words, if any,
# in $KSWITCH_EMULATOR) and the source tree in $KSWITCH_SOURCE_DIR.
set -uo pipefail
export LC_ALL=C

harness_passed=0
harness_failed=0
harness_scratch=()

check() {
  local what=$1
  shift
  if "$@"; then
    harness_passed=$((harness_passed + 1))
  else
    bad "$what"
  fi
}

bad() {
  harness_failed=$((harness_failed + 1))
  echo "FAIL: $*"
}

skip_all() {
  echo "SKIP: $*"
  exit 77
}

harness_cleanup() {
  local d
  for d in "${harness_scratch[@]}"; do
    chmod -R u+rwx "$d" 2>/dev/null
    rm -rf "$d"
  done
}
trap harness_cleanup EXIT

scratch() {
  local d
  d=$(mktemp -d "${TMPDIR:-/tmp}/kswitch-check.XXXXXX") || exit 1
  chmod 755 "$d"
  harness_scratch+=("$d")
  echo "$d"
}

finish() {
  echo "$harness_passed passed, $harness_failed failed"
  [ "$harness_failed" -eq 0 ] && [ "$harness_passed" -gt 0 ]
  exit $?
}
