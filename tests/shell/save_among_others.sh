#!/usr/bin/env bash
# The save among other programs, with one exchange slowed down at the flush
# of its temporary file (strace delays its fsync) so that what others do
# surely falls between its load and its rename:
#  - a second exchange waits for the first and then lands too, while a
#    report-only run does not wait at all;
#  - another program that writes the file in place meanwhile keeps its bytes:
#    the slowed save is refused;
#  - a symbolic link repointed meanwhile: the save is refused, neither
#    target changes;
#  - where the file system refuses record locks (ENOLCK and the like), the
#    exchange goes on under its flock() lock, and where it refuses both,
#    under a lock file beside the board that is gone afterwards.
. "$(dirname "$0")/harness.sh"

need_strace inject

# The exchange of menus 0 and 1, its first fsync (the temporary file's)
# held for the given microseconds.
slowed() { # delay args...
  local delay=$1
  shift
  strace -f -qq -o /dev/null -e trace=fsync -e inject="fsync:delay_enter=$delay:when=1" $KSWITCH_EMULATOR "$KSWITCH" "$@"
}
top=$(scratch) || exit 1
head -c "$board_size" /dev/urandom >"$top/old.dat"
exchanged "$top/old.dat" /fm=0 /tm=1 >"$top/one.dat"
exchanged "$top/old.dat" /fm=0 /tm=1 /fm=2 /tm=3 >"$top/both.dat"
cannot_write 0 1 >"$top/cannot-write"

new_board() { B=$(board "$top/old.dat"); }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# ---- A second exchange waits for the first, then both land.
new_board
# The first is held for 4 s at its flush, with the lock: long enough for a
# report under an emulator on a busy machine to start and end inside it.
(cd "$B" && slowed 4000000 /fm=0 /tm=1 >"$B/first.out" 2>&1; echo $? >"$B/first.rc") &
first=$!
check "the slowed exchange made its temporary file" wait_for_temp "$B"
start=$(now_ms)
(cd "$B" && tool >"$B/report.out" 2>&1)
report_ms=$(($(now_ms) - start))
# A report that waited for the lock would end only after the first exchange.
[ "$(temps_in "$B")" = 1 ] && kill -0 $first 2>/dev/null
report_inside=$?
(cd "$B" && tool /fm=2 /tm=3 >"$B/second.out" 2>&1)
second_rc=$?
second_ms=$(($(now_ms) - start))
wait $first
check "a report-only run does not wait for the lock: it ended while the first exchange held it (took ${report_ms} ms)" \
  test "$report_inside" = 0
check "the report shows the board as it was" grep -qxF "$banner" "$B/report.out"
check "the second exchange waited for the first (took ${second_ms} ms)" test "$second_ms" -ge 1000
check "first exchange: status 0" test "$(cat "$B/first.rc")" = 0
check "second exchange: status 0" test "$second_rc" = 0
check "both exchanges are in the file" cmp -s "$B/kirwel.dat" "$top/both.dat"
check "no temporary file left" test "$(temps_in "$B")" = 0

# ---- Another program writes the file in place during the save.
new_board
(cd "$B" && slowed 2000000 /fm=0 /tm=1 >"$B/out" 2>"$B/err"; echo $? >"$B/rc") &
run=$!
check "in-place write: the slowed exchange made its temporary file" wait_for_temp "$B"
# Same size, a few bytes in the header: time stamps alone might not show it.
printf 'EDITED BY THE SETUP PROGRAM' | dd of="$B/kirwel.dat" bs=1 seek=100 conv=notrunc status=none
cp "$B/kirwel.dat" "$B/edited.dat"
wait $run
check "in-place write: the save is refused with status 1" test "$(cat "$B/rc")" = 1
check "in-place write: the output says so" cmp -s "$B/out" "$top/cannot-write"
check "in-place write: standard error says why" test "$(cat "$B/err")" = "$(error_line "$message_not_saved_changed" kirwel.dat)"
check "in-place write: the other program's bytes are kept" cmp -s "$B/kirwel.dat" "$B/edited.dat"
check "in-place write: no temporary file left" test "$(temps_in "$B")" = 0

# ---- The link is repointed during the save.
new_board
mv "$B/kirwel.dat" "$B/a.dat"
head -c "$board_size" /dev/urandom >"$B/b.dat"
cp "$B/a.dat" "$B/a.before" && cp "$B/b.dat" "$B/b.before"
ln -s a.dat "$B/kirwel.dat"
(cd "$B" && slowed 2000000 /fm=0 /tm=1 >"$B/out" 2>"$B/err"; echo $? >"$B/rc") &
run=$!
check "repointed link: the slowed exchange made its temporary file" wait_for_temp "$B"
ln -sfn b.dat "$B/kirwel.dat"
wait $run
check "repointed link: the save is refused with status 1" test "$(cat "$B/rc")" = 1
check "repointed link: the output says so" cmp -s "$B/out" "$top/cannot-write"
check "repointed link: standard error says why" test "$(cat "$B/err")" = "$(error_line "$message_not_saved_changed" kirwel.dat)"
check "repointed link: the first target is unchanged" cmp -s "$B/a.dat" "$B/a.before"
check "repointed link: the second target is unchanged" cmp -s "$B/b.dat" "$B/b.before"
check "repointed link: no temporary file left" test "$(temps_in "$B")" = 0

# ---- Record locks refused: flock() alone serves; both refused: the lock
# file beside the board alone, which every exchange takes in any case.
for error in ENOLCK EINVAL EOPNOTSUPP; do
  for calls in fcntl fcntl,flock; do
    new_board
    (cd "$B" && strace -f -qq -o "$B/trace" -e trace=fcntl,flock,linkat -e inject=$calls:error=$error \
      $KSWITCH_EMULATOR "$KSWITCH" /fm=0 /tm=1 >"$B/out" 2>&1)
    rc=$?
    what="$calls fail with $error"
    check "$what: the fault reached the lock" grep -q "F_OFD_SETLK.*$error.*INJECTED" "$B/trace"
    if [ $calls = fcntl ]; then
      check "$what: flock() is taken instead" grep -q "^[0-9]* *flock(.*LOCK_EX.* = 0" "$B/trace"
    else
      check "$what: no lock is had" test -z "$(grep -E '^[0-9]* *(flock\(.*LOCK_EX|fcntl\(.*F_OFD_SETLK).* = 0' "$B/trace")"
    fi
    check "$what: the lock file is linked into place" grep -q 'linkat(.*"\.kirwel\.dat\.dotlock", 0) = 0' "$B/trace"
    rm -f "$B/trace"
    check "$what: status 0" test "$rc" = 0
    check "$what: saved" cmp -s "$B/kirwel.dat" "$top/one.dat"
    check "$what: nothing else left" test -z "$(beside_board "$B" | grep -vx out)"
  done
done

finish
