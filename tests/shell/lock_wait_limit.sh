#!/usr/bin/env bash
# An exchange waits at most 30 s for another one: held longer (the first run
# is slowed at its flush for 33 s), the second ends as a failed save, and the
# first still lands. Beside it, the same 30 s for a lease another program
# holds on the board's file for 34 s (as a file server's delegation): the
# exchange is refused and the file untouched. Each says on standard error
# that it waits, once, and then who kept it out.
. "$(dirname "$0")/harness.sh"

need_strace inject

r=$(scratch) || exit 1
head -c "$board_size" /dev/urandom >"$r/random.dat"
B=$(board "$r/random.dat")
exchanged "$r/random.dat" /fm=0 /tm=1 >"$r/first.dat"
cannot_write 2 3 >"$r/cannot-write"

# The lease is held by a second program; the system asks it to let go with
# SIGIO, which it ignores, and breaks the lease itself only after
# lease-break-time seconds.
leased=$(board "$r/random.dat")
lease_break=$(cat /proc/sys/fs/lease-break-time 2>/dev/null || echo 0)
if [ "$lease_break" -ge 35 ]; then
  python3 - "$leased/kirwel.dat" "$r/leased" <<'EOF' &
import fcntl, os, signal, sys, time
signal.signal(signal.SIGIO, signal.SIG_IGN)
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
open(sys.argv[2], "w").close()
time.sleep(34)
EOF
  holder=$!
  for ((i = 0; i < 100; i++)); do [ -e "$r/leased" ] && break; sleep 0.05; done
  (cd "$leased" && start=$(date +%s) && tool /fm=0 /tm=1 >"$r/leased.out" 2>"$r/leased.err"
    echo $? $(($(date +%s) - start)) >"$r/leased.rc") &
  beside=$!
fi

(cd "$B" && strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=33000000:when=1 \
  $KSWITCH_EMULATOR "$KSWITCH" /fm=0 /tm=1 >"$r/first.out" 2>&1; echo $? >"$r/first.rc") &
first=$!
wait_for_temp "$B"
start=$(date +%s)
(cd "$B" && tool /fm=2 /tm=3 >"$r/second.out" 2>"$r/second.err")
rc=$?
took=$(($(date +%s) - start))
wait $first
check "the second exchange gave up after about 30 s (took $took s)" test "$took" -ge 29 -a "$took" -le 32
check "the second exchange: status 1" test "$rc" = 1
check "the second exchange: the banner, its line and Cannot write kirwel.dat" cmp -s "$r/second.out" "$r/cannot-write"
check "the second exchange: said that it waits, then that the first held the lock file of the turn" \
  waited_then "$r/second.err" "$(error_line "$message_turn_file_locked" kirwel.dat.lck)"
check "the first exchange: status 0" test "$(cat "$r/first.rc")" = 0
check "the first exchange is in the file, the second is not" cmp -s "$B/kirwel.dat" "$r/first.dat"
if [ "$lease_break" -ge 35 ]; then
  wait "$beside"
  wait "$holder"
  read -r rc took <"$r/leased.rc"
  check "beside a lease: the lease was taken" test -e "$r/leased"
  check "beside a lease: gave up after about 30 s (took $took s)" test "$took" -ge 29 -a "$took" -le 32
  check "beside a lease: status 1" test "$rc" = 1
  check "beside a lease: the banner, its line and Cannot write kirwel.dat" cmp -s "$r/leased.out" <(cannot_write 0 1)
  check "beside a lease: said that it waits, then that another program held the file" \
    waited_then "$r/leased.err" "$(error_line "$message_not_saved_held" kirwel.dat 30)"
  check "beside a lease: the file is untouched" cmp -s "$leased/kirwel.dat" "$r/random.dat"
else
  echo "        (no lease case: the system breaks a lease after $lease_break s, before the wait runs out)"
fi
finish
