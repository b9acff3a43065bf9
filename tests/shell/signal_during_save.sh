#!/usr/bin/env bash
# A signal from outside in the middle of a save: strace holds the temporary
# file's flush for a second, and the signal comes while the temporary file
# exists. The save then completes, the new contents are in place, nothing is
# left beside them, and only then does the signal do what it does:
#  - the ones that end a process end the run (status 128 + the signal) with
#    the banner as its only output;
#  - SIGTSTP stops the run only once the lock is let go: another exchange
#    gets through while it is stopped, and it goes on when continued.
# Killed by SIGKILL instead, a run may leave its temporary file; the next
# exchange, holding the lock, removes it and nothing else.
. "$(dirname "$0")/harness.sh"

[ -n "$KSWITCH_EMULATOR" ] && skip_all "the signal checks trace and signal the native tool itself"
need_strace inject
# Background jobs in process groups of their own, whose parent is this
# shell: a stop signal is not dropped for them as for an orphaned group.
set -m

WORK=$(scratch)
BIN=$WORK/kswitch
cp "$KSWITCH" "$BIN" && chmod 755 "$BIN"
O=$WORK/old.dat
head -c "$board_size" /dev/urandom >"$O"
# N: menus 0 and 1 exchanged; NN: and then 2 and 3.
mkdir "$WORK/ref" && cp "$O" "$WORK/ref/kirwel.dat"
(cd "$WORK/ref" && "$BIN" /fm=0 /tm=1 >/dev/null) && cp "$WORK/ref/kirwel.dat" "$WORK/new.dat"
(cd "$WORK/ref" && "$BIN" /fm=2 /tm=3 >/dev/null) && cp "$WORK/ref/kirwel.dat" "$WORK/both.dat"
printf '%s\n' "$banner" >"$WORK/banner"

temps_in() { ls -A "$1" | grep -c '^\.kirwel\.dat\.'; }
wait_for_temp() {
  local i
  for ((i = 0; i < 200; i++)); do
    [ "$(temps_in "$1")" -gt 0 ] && return 0
    sleep 0.01
  done
  return 1
}
# Starts an exchange in $B with its flush held for a second; sets TRACER to
# strace's process and TOOL to the tool's, once its temporary file exists.
start_slowed() {
  (cd "$B" && exec strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=1000000:when=1 \
    "$BIN" /fm=0 /tm=1 >"$C/out" 2>&1) &
  TRACER=$!
  wait_for_temp "$B" || bad "no temporary file appeared"
  TOOL=$(pgrep -P "$TRACER" | head -1)
  [ -n "$TOOL" ] || bad "the traced tool was not found"
}
new_case() {
  C=$(mktemp -d "$WORK/case.XXXXXX")
  B=$C/board
  mkdir "$B" && cp "$O" "$B/kirwel.dat"
}

for sig in INT TERM HUP QUIT USR1 USR2 ALRM VTALRM PROF XCPU PWR RTMIN+2; do
  begin "SIG$sig while the temporary file exists: the save completes, then the signal ends the run"
  new_case
  start_slowed
  [ -n "$TOOL" ] && kill -s "$sig" "$TOOL"
  wait "$TRACER"
  rc=$?
  # strace ends as its tracee did, by the same signal.
  [ "$rc" = $((128 + $(kill -l "$sig"))) ] || bad "exit status $rc, expected $((128 + $(kill -l "$sig")))"
  cmp -s "$B/kirwel.dat" "$WORK/new.dat" || bad "the exchange is not in the file"
  [ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | grep -v '^kirwel.dat$' | tr '\n' ' ')"
  cmp -s "$C/out" "$WORK/banner" || bad "output: $(head -c 200 "$C/out" | tr '\n' '|')"
  end
done

begin "SIGTSTP while the temporary file exists: stopped only after the save, holding no lock"
new_case
start_slowed
[ -n "$TOOL" ] && kill -s TSTP "$TOOL"
# Under the tracer the held flush looks stopped too: the save's end is seen
# by its temporary file going away, and then the run must be stopped.
for ((i = 0; i < 300; i++)); do
  [ "$(temps_in "$B")" = 0 ] && break
  sleep 0.01
done
sleep 0.2
state=$(cut -d' ' -f3 "/proc/$TOOL/stat" 2>/dev/null)
[ "$state" = T ] || [ "$state" = t ] || bad "the run is not stopped (state '${state:-gone}')"
left=$(temps_in "$B")
(cd "$B" && timeout 5 "$BIN" /fm=2 /tm=3 >"$C/second.out" 2>&1)
second=$?
kill -s CONT "$TOOL" 2>/dev/null
wait "$TRACER"
rc=$?
[ "$left" = 0 ] || bad "stopped with its temporary file still there"
[ "$second" = 0 ] || bad "an exchange while the first was stopped: status $second (124: still waiting after 5 s)"
[ "$rc" = 0 ] || bad "the continued run: status $rc"
cmp -s "$B/kirwel.dat" "$WORK/both.dat" || bad "not both exchanges are in the file"
[ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | grep -v '^kirwel.dat$' | tr '\n' ' ')"
end

begin "SIGKILL while the temporary file exists: the next exchange removes what it left, and nothing else"
new_case
start_slowed
[ -n "$TOOL" ] && kill -s KILL "$TOOL"
wait "$TRACER"
left=$(temps_in "$B")
# Names near the pattern that are no temporary file of this board stay.
touch "$B/.kirwel.dat.abc" "$B/.kirwel.dat.abcdefg" "$B/.kirwel.dat.abc-ef" "$B/.other.dat.abcdef" "$B/kirwel.dat.abcdef"
mkdir "$B/.kirwel.dat.dir123"
printf '%s\n' .kirwel.dat.abc .kirwel.dat.abcdefg .kirwel.dat.abc-ef .kirwel.dat.dir123 .other.dat.abcdef \
  kirwel.dat kirwel.dat.abcdef | sort >"$C/others"
(cd "$B" && "$BIN" /fm=0 /tm=1 >/dev/null 2>&1)
rc=$?
[ "$left" = 1 ] || bad "the killed run left $left temporary files, expected 1"
[ "$rc" = 0 ] || bad "the next exchange: status $rc"
cmp -s "$B/kirwel.dat" "$WORK/new.dat" || bad "the next exchange did not save"
ls -A "$B" | sort | cmp -s - "$C/others" || bad "the directory now holds: $(ls -A "$B" | tr '\n' ' ')"
end

finish
