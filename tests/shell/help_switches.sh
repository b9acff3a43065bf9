# The help words of every platform (/help, /?, --help, in any case of A-Z and
# wherever they stand) print the usage text; --version prints the banner
# alone; a help word wins over --version; none of them opens kirwel.dat.
. "$(dirname "$0")/harness.sh"

usage=$(printf '%s\n' "$banner" 'Switch and KIRWEL.DAT output' '' \
  '     /fm=<num>   The from menu' '     /tm=<num>   The target menu')

# Runs the tool with these arguments in a board's directory; sets out (what
# it printed, line ends as on Linux) and status.
run_with() {
  local d
  d=$(board)
  (cd "$d" && exec $KSWITCH_EMULATOR "$KSWITCH" "$@" 2>"$d.err") | tr -d '\r' >"$d.out"
  status=${PIPESTATUS[0]}
  [ -s "$d.err" ] && status="$status, with standard error"
  out=$(cat "$d.out")
}

for args in "/?" "--help" "--HELP" "/HeLp" "/fm=1 /tm=4 /?" "--Help /fm=1 /tm=4" "/fm=1 --help /tm=2" \
  "--version /?" "--help --version" "/? --VERSION /fm=1 /tm=2"; do
  # shellcheck disable=SC2086 # each case is several words
  run_with $args
  check "'$args' prints the usage text" [ "$out" = "$usage" ]
  check "'$args' ends with status 0 ($status)" [ "$status" = 0 ]
done

for args in "--version" "--VERSION /fm=1 /tm=4" "/fm=1 --Version"; do
  # shellcheck disable=SC2086
  run_with $args
  check "'$args' prints the banner alone" [ "$out" = "$banner" ]
  check "'$args' ends with status 0 ($status)" [ "$status" = 0 ]
done

# Look-alikes stay ignored words: the run reports.
run_with "/??" "-?" "--helpme" "--versions"
check "look-alikes of the help words are ignored: the report follows" [ "$(printf '%s\n' "$out" | wc -l)" -eq 4546 ]

# Nothing of this opens the board's file.
if command -v strace >/dev/null && [ -z "$KSWITCH_EMULATOR" ]; then
  for args in "/?" "--help" "--version" "--version /fm=1 /tm=4"; do
    d=$(board)
    # shellcheck disable=SC2086
    (cd "$d" && exec strace -f -o "$d.trace" -e trace=open,openat,stat,newfstatat,lstat,access "$KSWITCH" $args >/dev/null)
    check "strace could watch '$args'" [ -s "$d.trace" ]
    check "'$args' never touches kirwel.dat" bash -c '! grep -qi kirwel "$1"' _ "$d.trace"
  done
  d=$(board)
  (cd "$d" && exec strace -f -o "$d.trace" -e trace=open,openat "$KSWITCH" >/dev/null)
  check "a report run opens kirwel.dat where this check looks for it" grep -qi kirwel "$d.trace"
fi

if [ -w /dev/full ] && [ -z "$KSWITCH_EMULATOR" ]; then
  d=$(board)
  (cd "$d" && exec "$KSWITCH" --version >/dev/full 2>"$d.err")
  status=$?
  check "--version into a full device: status 2 ($status)" [ "$status" -eq 2 ]
  check "--version into a full device: one line on standard error" \
    one_line "$d.err" "$(output_lost 'No space left on device')"
fi

finish
