# The help words and --version open nothing: strace watches that none of
# them touches kirwel.dat. (What they print, and --version into a full
# device, are rows of the black-box suite.)
. "$(dirname "$0")/harness.sh"
need_strace_of_tool

for args in "/?" "--help" "--version" "--version /fm=1 /tm=4"; do
  d=$(board)
  # shellcheck disable=SC2086 # each case is several words
  (cd "$d" && exec strace -f -o "$d.trace" -e trace=open,openat,stat,newfstatat,lstat,access "$KSWITCH" $args >/dev/null)
  check "strace could watch '$args'" [ -s "$d.trace" ]
  check "'$args' never touches kirwel.dat" bash -c '! grep -qi kirwel "$1"' _ "$d.trace"
done
d=$(board)
(cd "$d" && exec strace -f -o "$d.trace" -e trace=open,openat "$KSWITCH" >/dev/null)
check "a report run opens kirwel.dat where this check looks for it" grep -qi kirwel "$d.trace"

finish
