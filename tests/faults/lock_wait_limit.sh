#!/usr/bin/env bash
# An exchange waits at most 30 s for another one: held longer (the first run
# is slowed at its flush for 33 s), the second ends as a failed save, and the
# first still lands.
. "$(dirname "$0")/../lib/harness.sh"

need_strace inject

tool() { $KSWITCH_EMULATOR "$KSWITCH" "$@"; }
BANNER='KIRWEL Switch V2.0 for Torvel 7.0'
B=$(scratch)
head -c 86400 /dev/urandom >"$B/kirwel.dat"
mkdir "$B/ref" && cp "$B/kirwel.dat" "$B/ref/kirwel.dat" && (cd "$B/ref" && tool /fm=0 /tm=1 >/dev/null)
printf '%s\nSwitching 3 with 2\nCannot write kirwel.dat\n' "$BANNER" >"$B/cannot-write"

(cd "$B" && strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=33000000:when=1 \
  $KSWITCH_EMULATOR "$KSWITCH" /fm=0 /tm=1 >"$B/first.out" 2>&1; echo $? >"$B/first.rc") &
first=$!
for ((i = 0; i < 100; i++)); do
  [ -n "$(find "$B" -maxdepth 1 -name '.kirwel.dat.*')" ] && break
  sleep 0.05
done
start=$(date +%s)
(cd "$B" && tool /fm=2 /tm=3 >"$B/second.out" 2>&1)
rc=$?
took=$(($(date +%s) - start))
wait $first
check "the second exchange gave up after about 30 s (took $took s)" test "$took" -ge 29 -a "$took" -le 32
check "the second exchange: status 1" test "$rc" = 1
check "the second exchange: the banner, its line and Cannot write kirwel.dat" cmp -s "$B/second.out" "$B/cannot-write"
check "the first exchange: status 0" test "$(cat "$B/first.rc")" = 0
check "the first exchange is in the file, the second is not" cmp -s "$B/kirwel.dat" "$B/ref/kirwel.dat"
finish
