#!/usr/bin/env bash
# An exchange waits at most 30 s for another one: held longer (the first run
# is slowed at its flush for 33 s), the second ends as a failed save, and the
# first still lands.
. "$(dirname "$0")/harness.sh"

need_strace inject

r=$(scratch)
head -c "$board_size" /dev/urandom >"$r/random.dat"
B=$(board "$r/random.dat")
exchanged "$r/random.dat" /fm=0 /tm=1 >"$r/first.dat"
cannot_write 2 3 >"$r/cannot-write"

(cd "$B" && strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=33000000:when=1 \
  $KSWITCH_EMULATOR "$KSWITCH" /fm=0 /tm=1 >"$r/first.out" 2>&1; echo $? >"$r/first.rc") &
first=$!
wait_for_temp "$B"
start=$(date +%s)
(cd "$B" && tool /fm=2 /tm=3 >"$r/second.out" 2>&1)
rc=$?
took=$(($(date +%s) - start))
wait $first
check "the second exchange gave up after about 30 s (took $took s)" test "$took" -ge 29 -a "$took" -le 32
check "the second exchange: status 1" test "$rc" = 1
check "the second exchange: the banner, its line and Cannot write kirwel.dat" cmp -s "$r/second.out" "$r/cannot-write"
check "the first exchange: status 0" test "$(cat "$r/first.rc")" = 0
check "the first exchange is in the file, the second is not" cmp -s "$B/kirwel.dat" "$r/first.dat"
finish
