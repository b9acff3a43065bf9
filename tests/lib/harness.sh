# Sourced by the shell checks under tests/. One small harness for all of them:
#   check "what" command...   counts a pass when the command succeeds, else a
#                             failure with the words given
#   bad "what"                counts a failure
#   begin "case" ... end      groups what lies between into one case: "ok:"
#                             when no bad came in between, else "FAIL:" and
#                             each bad that did
#   skip_all "why"            ends the whole check as skipped (CTest sees 77)
#   scratch                   prints a fresh directory, removed at exit
#   need_strace [inject]      ends the check as skipped where strace is missing
#                             or may not trace here (with inject: or where a
#                             fault it injects does not reach the program);
#                             turns off a sanitized tool's leak checker, which
#                             cannot run under a tracer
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

need_strace() {
  command -v strace >/dev/null || skip_all "no strace here (package strace)"
  local err
  err=$(strace -f -qq -o /dev/null true 2>&1 >/dev/null) || skip_all "strace cannot trace here: ${err%%$'\n'*}"
  if [ "${1:-}" = inject ] &&
    strace -f -qq -o /dev/null -e trace=uname -e inject=uname:error=ENOSYS uname >/dev/null 2>&1; then
    skip_all "strace runs, but a fault it injects does not reach the program"
  fi
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
}

finish() {
  echo "$harness_passed passed, $harness_failed failed"
  [ "$harness_failed" -eq 0 ] && [ "$harness_passed" -gt 0 ]
  exit $?
}
