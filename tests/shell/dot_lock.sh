#!/usr/bin/env bash
# Exchanges on a file system that refuses every lock on an open file (a
# preloaded library makes fcntl locks and flock() fail with ENOLCK) take
# turns through the lock file .kirwel.dat.dotlock: dot_lock.sh PART SHIM,
# where PART is
#   rounds      100 rounds of 4 exchanges started together: none is lost,
#               and nothing is left beside the board
#   stale       a lock file of this host whose process is gone, broken by 4
#               runs at once (each slowed where it asks whether the holder
#               still runs, so that all of them find it stale together):
#               one breaks it, none is lost
#   other-host  a lock file of another host, and one that names no holder:
#               waited for 30 s, then the save fails with one line on
#               standard error naming the lock file and its holder, and the
#               lock file stays
. "$(dirname "$0")/harness.sh"
part=${1:?usage: dot_lock.sh rounds|stale|other-host SHIM}
SHIM=${2:?the preloaded library that makes locks fail}

[ -n "$KSWITCH_EMULATOR" ] && skip_all "a host library cannot be preloaded into an emulated tool"
[ -f "$SHIM" ] || skip_all "no preload library at $SHIM"
need_strace inject
# A sanitized tool wants its runtime first among the libraries; the
# preloaded one only replaces lock calls.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

WORK=$(scratch)
BIN=$WORK/kswitch
cp "$KSWITCH" "$BIN" && chmod 755 "$BIN"
O=$WORK/old.dat
head -c "$board_size" /dev/urandom >"$O"
cannot_write 0 1 >"$WORK/cannot-write"
unlocked() { LD_PRELOAD=$SHIM "$BIN" "$@"; }
# This boot of the host, as lock files name it.
BOOT=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null || echo -)
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# How many of the exchanges (0 1) (1 2) (2 3) (3 4) a board holds over the
# old one: each one that landed joins two cycles of the menus' order, so
# 5 - cycles among menus 0-4 landed. -1 when the board is no such result.
landed() { # board
  python3 - "$O" "$1" "$menus_at" "$menu_size" <<'EOF'
import sys
old, new = (open(p, "rb").read() for p in sys.argv[1:3])
at, size = int(sys.argv[3]), int(sys.argv[4])
menu = lambda d, m: d[at + size * m:at + size * (m + 1)]
end = at + size * 6
slots = [[k for k in range(6) if menu(new, i) == menu(old, k)] for i in range(6)]
if any(len(s) != 1 for s in slots) or slots[5] != [5] or new[:at] != old[:at] or new[end:] != old[end:]:
    print(-1)
    sys.exit()
order, seen, cycles = [s[0] for s in slots], set(), 0
for start in range(5):
    if start not in seen:
        cycles += 1
        while start not in seen:
            seen.add(start)
            start = order[start]
print(5 - cycles)
EOF
}

# Starts the four exchanges at once in $B (words before the tool in $PREFIX)
# and waits for them: OK counts those that ended with status 0, LONGEST is
# the longest run in ms, SLOWEST of the whole check.
SLOWEST=0
four_at_once() {
  local i
  for i in 0 1 2 3; do
    (cd "$B" && start=$(now_ms) && LD_PRELOAD=$SHIM $PREFIX "$BIN" /fm=$i /tm=$((i + 1)) >"$C/out.$i" 2>"$C/err.$i"
      echo $? $(($(now_ms) - start)) >"$C/rc.$i") &
  done
  wait
  OK=0 LONGEST=0
  for i in 0 1 2 3; do
    read -r rc ms <"$C/rc.$i"
    [ "$rc" = 0 ] && OK=$((OK + 1))
    [ "$ms" -gt "$LONGEST" ] && LONGEST=$ms
  done
  [ "$LONGEST" -gt "$SLOWEST" ] && SLOWEST=$LONGEST
}
new_case() {
  C=$(mktemp -d "$WORK/case.XXXXXX")
  B=$C/board
  mkdir "$B" && cp "$O" "$B/kirwel.dat"
}

# The preloaded library must reach the tool, or the check proves nothing:
# under it no lock call reaches the system, and the lock file is made.
begin "setup: under the preloaded library the exchange makes .kirwel.dat.dotlock and locks nothing"
new_case
(cd "$B" && LD_PRELOAD=$SHIM strace -f -qq -o "$C/trace" -e trace=fcntl,flock,openat "$BIN" /fm=0 /tm=1 >/dev/null 2>&1) ||
  bad "the traced exchange failed"
grep -q 'openat(.*"\.kirwel\.dat\.dotlock", O_WRONLY|O_CREAT|O_EXCL' "$C/trace" || bad "no lock file was made"
grep -Eq 'F_OFD_SETLK|F_SETLK|flock\(' "$C/trace" && bad "a lock call reached the system"
[ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | tr '\n' ' ')"
end

# No lock file is made where it could never be removed again.
begin "an append-only directory: the exchange is refused and no lock file is made there"
new_case
if chattr +a "$B" 2>/dev/null; then
  (cd "$B" && unlocked /fm=0 /tm=1 >"$C/out" 2>&1)
  rc=$?
  names=$(ls -A "$B" | tr '\n' ' ')
  chattr -a "$B"
  [ "$rc" = 1 ] || bad "exit status $rc, expected 1"
  cmp -s "$C/out" "$WORK/cannot-write" || bad "output: $(head -c 200 "$C/out" | tr '\n' '|')"
  [ "$names" = "kirwel.dat " ] || bad "the directory holds: $names"
else
  echo "        (not run: cannot mark a directory append-only here)"
fi
end

# tally_round: after four_at_once, counts the round's runs and the exchanges
# the board lost (in $runs and $lost of the caller), and checks that all four
# ended with status 0 and nothing is left beside the board.
tally_round() {
  local n
  n=$(landed "$B/kirwel.dat")
  runs=$((runs + OK))
  [ "$OK" = 4 ] || bad "round $round: $((4 - OK)) exchanges failed ($(cat "$C"/rc.* | tr '\n' ' '))"
  if [ "$n" -lt 0 ]; then
    bad "round $round: the board is no result of the exchanges"
  else
    lost=$((lost + OK - n))
  fi
  [ "$(ls -A "$B")" = kirwel.dat ] || bad "round $round: left beside the board: $(ls -A "$B" | tr '\n' ' ')"
  rm -rf "$C"
}

part_rounds() {
  local round lost=0 runs=0 n
  begin "100 rounds of 4 exchanges at once without locks: none lost, nothing left"
  for ((round = 0; round < 100; round++)); do
    new_case
    PREFIX='' four_at_once
    tally_round
  done
  [ "$lost" = 0 ] || bad "$lost of the $runs exchanges that ended with status 0 are not in the file"
  end
  echo "        lost $lost of $runs; the longest exchange took $SLOWEST ms"
}

part_stale() {
  local round lost=0 runs=0 n dead
  # A process id that ran on this host and is gone.
  dead=$(sh -c 'echo $$')
  begin "20 rounds: a stale lock file of this host, broken by 4 runs at once; none lost, one broke it"
  for ((round = 0; round < 20; round++)); do
    new_case
    printf '%s %s 0123456789abcdef %s\n' "$(hostname)" "$dead" "$BOOT" >"$B/.kirwel.dat.dotlock"
    PREFIX="strace -f -qq -o /dev/null -e trace=kill -e inject=kill:delay_exit=300000" four_at_once
    tally_round
  done
  [ "$lost" = 0 ] || bad "$lost of the $runs exchanges that ended with status 0 are not in the file"
  end
  echo "        lost $lost of $runs; the longest exchange took $SLOWEST ms"

  # After the host started again, the process id it names may run again as
  # another program: a lock file of an earlier boot is stale all the same.
  begin "a lock file of this host's earlier boot, naming a process that runs: taken over at once"
  new_case
  printf '%s %s 0123456789abcdef 00000000-0000-4000-8000-000000000000\n' "$(hostname)" $$ >"$B/.kirwel.dat.dotlock"
  start=$(now_ms)
  (cd "$B" && unlocked /fm=0 /tm=1 >"$C/out" 2>&1)
  rc=$?
  ms=$(($(now_ms) - start))
  [ "$rc" = 0 ] || bad "exit status $rc"
  [ "$ms" -lt 5000 ] || bad "took $ms ms"
  [ "$(landed "$B/kirwel.dat")" = 1 ] || bad "the exchange is not in the file"
  [ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | tr '\n' ' ')"
  end
}

part_other-host() {
  local what content i
  declare -A holders=([another-host]="elsewhere.example 4242 0123456789abcdef $BOOT" [no-holder]="half a line")
  # What each says on standard error: the lock file's name, and the holder
  # where the lock file names one.
  # shellcheck disable=SC2059
  declare -A says=(
    [another-host]="$message_prefix$(printf "$message_lock_file_held" .kirwel.dat.dotlock 4242 elsewhere.example)"
    [no-holder]="$message_prefix$(printf "$message_lock_file_unreadable" .kirwel.dat.dotlock)")
  # Both wait their 30 s side by side.
  for what in another-host no-holder; do
    new_case
    mv "$C" "$WORK/$what"
    C=$WORK/$what B=$C/board
    printf '%s\n' "${holders[$what]}" >"$B/.kirwel.dat.dotlock"
    cp "$B/.kirwel.dat.dotlock" "$C/lock.before"
    (cd "$B" && start=$(now_ms) && unlocked /fm=0 /tm=1 >"$C/out" 2>"$C/err"
      echo $? $(($(now_ms) - start)) >"$C/rc") &
  done
  wait
  for what in another-host no-holder; do
    C=$WORK/$what B=$C/board
    begin "a lock file of $what: waited for 30 s, then the save fails and one line names the lock file"
    read -r rc ms <"$C/rc"
    [ "$rc" = 1 ] || bad "exit status $rc, expected 1"
    [ "$ms" -ge 29500 ] && [ "$ms" -le 33000 ] || bad "gave up after $ms ms, expected about 30 s"
    cmp -s "$C/out" "$WORK/cannot-write" || bad "output: $(head -c 200 "$C/out" | tr '\n' '|')"
    one_line "$C/err" "${says[$what]}" || bad "standard error is not the one line '${says[$what]}': $(tr '\n' '|' <"$C/err")"
    cmp -s "$B/kirwel.dat" "$O" || bad "kirwel.dat changed"
    cmp -s "$B/.kirwel.dat.dotlock" "$C/lock.before" || bad "the lock file changed or went"
    [ "$(ls -A "$B" | tr '\n' ' ')" = ".kirwel.dat.dotlock kirwel.dat " ] || bad "the directory holds: $(ls -A "$B" | tr '\n' ' ')"
    end
    echo "        standard error: $(cat "$C/err")"
  done
}

declare -F "part_$part" >/dev/null || { echo "dot_lock.sh: no part named $part"; exit 2; }
"part_$part"
finish
