# Sourced by the shell checks under tests/. One small harness for all of them:
#   check "what" command...   counts a pass when the command succeeds, else a
#                             failure with the words given
#   bad "what"                counts a failure
#   begin "case" ... end      groups what lies between into one case: "ok:"
#                             when no bad came in between, else "FAIL:" and
#                             each bad that did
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

check() {
  local what=$1
  shift
  if "$@"; then
    [ -n "$harness_case" ] || harness_passed=$((harness_passed + 1))
  else
    bad "$what"
  fi
}

harness_case=
harness_case_errors=()

bad() {
  if [ -n "$harness_case" ]; then
    harness_case_errors+=("$*")
    return
  fi
  harness_failed=$((harness_failed + 1))
  echo "FAIL: $*"
}

begin() {
  harness_case=$1
  harness_case_errors=()
}

end() {
  local what=$harness_case
  harness_case=
  if [ ${#harness_case_errors[@]} -eq 0 ]; then
    harness_passed=$((harness_passed + 1))
    echo "ok:   $what"
  else
    harness_failed=$((harness_failed + 1))
    echo "FAIL: $what"
    printf '        %s\n' "${harness_case_errors[@]}"
  fi
}

skip_all() {
  echo "SKIP: $*"
  exit 77
}

# Every scratch directory lies in one made here, so that a directory made
# in a subshell, as in d=$(scratch), is removed too.
harness_root=$(mktemp -d "${TMPDIR:-/tmp}/kswitch-check.XXXXXX") || exit 1
chmod 755 "$harness_root"

harness_cleanup() {
  chmod -R u+rwx "$harness_root" 2>/dev/null
  rm -rf "$harness_root"
}
trap harness_cleanup EXIT

scratch() {
  local d
  d=$(mktemp -d "$harness_root/scratch.XXXXXX") || exit 1
  chmod 755 "$d"
  echo "$d"
}

finish() {
  echo "$harness_passed passed, $harness_failed failed"
  [ "$harness_failed" -eq 0 ] && [ "$harness_passed" -gt 0 ]
  exit $?
}
