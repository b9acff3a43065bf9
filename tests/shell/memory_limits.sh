# Under an address-space limit the tool either does all it was asked, or
# refuses the exchange before touching the file (status 1), or cannot start
# at all: never a save followed by a failure status, never an abort or a
# runtime message. The limits sweep from where the process cannot
# be started to where everything fits, for an exchange and for a report.
. "$(dirname "$0")/harness.sh"
[ "${1:-}" != sanitized ] || skip_all "a sanitized tool needs more address space than any limit swept"
[ -z "$KSWITCH_EMULATOR" ] || skip_all "the limit would apply to the emulator, not to the tool"
command -v prlimit >/dev/null || skip_all "no prlimit (util-linux)"
work=$(scratch)
# The sample board after /fm=1 /tm=4, and what that run prints, from a run
# whose output works: the cases below must save exactly this file.
d=$(board)
(cd "$d" && tool /fm=1 /tm=4 >"$work/reference.out" 2>"$work/reference.err")
[ $? -eq 0 ] && [ ! -s "$work/reference.err" ] || bad "the reference exchange did not work"
saved=$work/saved.dat
cp "$d/kirwel.dat" "$saved"

(cd "$(board)" && exec "$KSWITCH" >"$work/report.out")

# sweep ARGS...: one run per limit, each in a fresh board.
sweep() {
  local limit d status started=0 what="${*:-report}" expected_file=$sample expected_out=$work/report.out
  [ $# -gt 0 ] && expected_file=$saved && expected_out=$work/reference.out
  for limit in $(seq $((256 * 1024)) $((128 * 1024)) $((16 * 1024 * 1024))); do
    d=$(board)
    # A process the kernel cannot finish starting dies by SIGSEGV; an inner
    # shell, whose own reports go nowhere, waits for it.
    bash -c 'cd "$1" && prlimit --as="$2" "${@:3}" >"$1.out" 2>"$1.err"; exit $?' _ "$d" "$limit" "$KSWITCH" "$@" 2>/dev/null
    status=$?
    if [ $status -eq 0 ]; then
      started=$((started + 1))
      cmp -s "$d.out" "$expected_out" || bad "$what at $limit bytes: status 0 but not the whole output"
      [ -s "$d.err" ] && bad "$what at $limit bytes: status 0 with standard error: $(head -c 200 "$d.err")"
      cmp -s "$d/kirwel.dat" "$expected_file" || bad "$what at $limit bytes: status 0 but the file is not as asked"
    elif [ $status -eq 1 ] && [ $# -gt 0 ]; then
      cannot_write 1 4 | cmp -s - "$d.out" ||
        bad "$what at $limit bytes: status 1 but not as a refused save: $(head -c 200 "$d.out")"
      [ -s "$d.err" ] && bad "$what at $limit bytes: status 1 with standard error: $(head -c 200 "$d.err")"
      cmp -s "$d/kirwel.dat" "$sample" || bad "$what at $limit bytes: status 1 after the file was saved"
    else
      # Not started: the kernel or the loader gave up before the tool ran.
      [ -s "$d.out" ] && bad "$what at $limit bytes: status $status after printing: $(head -c 200 "$d.out")"
      cmp -s "$d/kirwel.dat" "$sample" || bad "$what at $limit bytes: status $status and the file changed"
      grep -Eqi 'terminate|bad_alloc|abort|exception' "$d.err" && bad "$what at $limit bytes: $(head -c 200 "$d.err")"
    fi
    rm -rf "$d" "$d.out" "$d.err"
  done
  check "$what: some limit let the tool run" [ $started -gt 0 ]
}

sweep /fm=1 /tm=4
sweep
finish
