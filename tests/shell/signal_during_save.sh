#!/usr/bin/env bash
# A signal from outside while an exchange holds its lock: strace holds one
# of its calls for a second (the temporary file's flush; the sweep of what
# earlier runs left, right after the lock is had), and the signal comes
# then. The exchange completes, the new contents are in place, nothing is
# left beside them (no temporary file, no lock file), and only then does
# the signal do what it does:
#  - every signal of the held set that ends a process ends the run (status
#    128 + the signal) with the banner as its only output;
#  - the stop signals stop the run only once the lock is let go: another
#    exchange gets through while it is stopped, and it goes on when
#    continued.
# The same with the lock file alone (a file system without locks, as the
# preloaded library SHIM makes it). While a run waits for its turn, Ctrl-C
# ends it at once. Killed by SIGKILL instead, a run may leave its temporary
# file; the next exchange, holding the lock, removes it and nothing else.
# signal_during_save.sh SHIM
. "$(dirname "$0")/harness.sh"
SHIM=${1:?the preloaded library that makes locks fail}

[ -n "$KSWITCH_EMULATOR" ] && skip_all "the signal checks trace and signal the native tool itself"
[ -f "$SHIM" ] || skip_all "no preload library at $SHIM"
need_strace inject
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
# Background jobs in process groups of their own, whose parent is this
# shell: a stop signal is not dropped for them as for an orphaned group.
set -m

WORK=$(scratch)
BIN=$WORK/kswitch
cp "$KSWITCH" "$BIN" && chmod 755 "$BIN"
O=$WORK/old.dat
head -c "$board_size" /dev/urandom >"$O"
# N: menus 0 and 1 exchanged; NN: and then 2 and 3.
swap_menus "$O" "$WORK/new.dat" 0 1
swap_menus "$WORK/new.dat" "$WORK/both.dat" 2 3
printf '%s\n' "$banner" >"$WORK/banner"

# The held set: every signal that ends or stops a process from outside and
# that a process may hold. This table is that set; the ones that end a run,
# then the ones that stop it.
ending=(HUP INT QUIT TERM USR1 USR2 ALRM VTALRM PROF IO XCPU PWR STKFLT)
for ((n = $(kill -l RTMIN); n <= $(kill -l RTMAX); n++)); do ending+=("$(kill -l "$n")"); done
stopping=(TSTP TTIN TTOU)

# Whether something is in $B beside the board now.
anything_beside() { [ -n "$(beside_board "$B")" ]; }
wait_until() { # test words...: up to 5 s
  local i
  for ((i = 0; i < 500; i++)); do
    "$@" && return 0
    sleep 0.01
  done
  return 1
}
has_temp() { [ "$(temps_in "$B")" -gt 0 ]; }
has_lock() { [ -e "$B/.kirwel.dat.dotlock" ]; }

# start_slowed AT [PRELOAD]: starts an exchange in $B with one call held
# for two seconds, AT being flush (the temporary file's, the temporary file
# there by then) or sweep (the first listing of the directory, right after
# the lock file is in place); with PRELOAD, without locks. Sets TRACER to
# strace's process, TOOL to the tool's, and READY to the test that holds
# while the run is at the call.
start_slowed() {
  local call=fsync i
  READY=has_temp
  [ "$1" = sweep ] && call=getdents64 READY=has_lock
  (cd "$B" && exec env ${2:+LD_PRELOAD=$2} strace -f -qq -o /dev/null -e trace=$call \
    -e inject=$call:delay_enter=2000000:when=1 "$BIN" /fm=0 /tm=1 >"$C/out" 2>&1) &
  TRACER=$!
  TOOL=
  for ((i = 0; i < 500; i++)); do
    TOOL=$(pgrep -P "$TRACER" | head -1)
    [ -n "$TOOL" ] && break
    sleep 0.01
  done
  [ -n "$TOOL" ] || echo "the traced tool was not found"
  wait_until $READY || echo "the run never reached its $1"
}
# signal_at SIG: sends SIG to the run at its held call. False when the call
# was over before the signal left (a machine too busy to run this script in
# time): the case then proves nothing and is tried again.
signal_at() {
  [ -n "$TOOL" ] && kill -s "$1" "$TOOL" 2>/dev/null && $READY
}
# attempts FUNCTION ARGS...: runs a case until its signal came in time, at
# most five times; prints what is wrong with the last attempt.
attempts() {
  local try said
  for ((try = 1; try <= 5; try++)); do
    said=$("$@") && { printf '%s' "$said"; return; }
    [ "$try" = 5 ] && echo "the signal never came while the call was held, in 5 attempts"
  done
}
new_case() {
  C=$(mktemp -d "$WORK/case.XXXXXX")
  B=$C/board
  mkdir "$B" && cp "$O" "$B/kirwel.dat"
}

# ended_by SIG AT [PRELOAD]: prints what is wrong when SIG comes at AT.
ended_by() {
  local rc
  new_case
  start_slowed "$2" "${3:-}"
  if ! signal_at "$1"; then
    wait "$TRACER" 2>/dev/null
    return 1
  fi
  wait "$TRACER" 2>/dev/null
  rc=$?
  # strace ends as its tracee did, by the same signal.
  [ "$rc" = $((128 + $(kill -l "$1"))) ] || echo "exit status $rc, expected $((128 + $(kill -l "$1")))"
  cmp -s "$B/kirwel.dat" "$WORK/new.dat" || echo "the exchange is not in the file"
  anything_beside && echo "left beside the board: $(beside_board "$B" | tr '\n' ' ')"
  cmp -s "$C/out" "$WORK/banner" || echo "output: $(head -c 200 "$C/out" | tr '\n' '|')"
  return 0
}

# stopped_by SIG AT [PRELOAD]: the same for a stop signal.
stopped_by() {
  local state left second rc i
  new_case
  start_slowed "$2" "${3:-}"
  if ! signal_at "$1"; then
    kill -s CONT "$TOOL" 2>/dev/null
    wait "$TRACER" 2>/dev/null
    return 1
  fi
  # Under the tracer the held call looks stopped too: the save's end is
  # seen by what it made going away, and then the run must be stopped.
  for ((i = 0; i < 300; i++)); do
    anything_beside || break
    sleep 0.01
  done
  sleep 0.2
  state=$(cut -d' ' -f3 "/proc/$TOOL/stat" 2>/dev/null)
  [ "$state" = T ] || [ "$state" = t ] || echo "the run is not stopped (state '${state:-gone}')"
  left=$(beside_board "$B" | tr '\n' ' ')
  (cd "$B" && timeout 5 env ${3:+LD_PRELOAD=$3} "$BIN" /fm=2 /tm=3 >"$C/second.out" 2>&1)
  second=$?
  kill -s CONT "$TOOL" 2>/dev/null
  wait "$TRACER" 2>/dev/null
  rc=$?
  [ -z "$left" ] || echo "stopped with $left still there"
  [ "$second" = 0 ] || echo "an exchange while the first was stopped: status $second (124: still waiting after 5 s)"
  [ "$rc" = 0 ] || echo "the continued run: status $rc"
  cmp -s "$B/kirwel.dat" "$WORK/both.dat" || echo "not both exchanges are in the file"
  anything_beside && echo "left beside the board: $(beside_board "$B" | tr '\n' ' ')"
  return 0
}

# Each case runs on its own board, all of them side by side; what each
# prints is what is wrong with it.
cases=()
add_case() { # what command...
  local n=${#cases[@]}
  cases+=("$1")
  shift
  "$@" >"$WORK/case-$n.said" 2>&1 &
}
for sig in "${ending[@]}"; do
  add_case "SIG$sig while the temporary file exists: the save completes, then the signal ends the run" attempts ended_by "$sig" flush
done
for sig in "${stopping[@]}"; do
  add_case "SIG$sig while the temporary file exists: stopped only after the save, holding no lock" attempts stopped_by "$sig" flush
done
add_case "SIGTERM at the sweep, the lock just had: the exchange completes, then the signal ends the run" attempts ended_by TERM sweep
add_case "SIGTSTP at the sweep, the lock just had: stopped only after the save, holding no lock" attempts stopped_by TSTP sweep
for at in flush sweep; do
  add_case "without locks, SIGTERM at the $at: the save completes, the lock file goes, then the run ends" \
    attempts ended_by TERM "$at" "$SHIM"
  add_case "without locks, SIGTSTP at the $at: stopped only once the lock file is gone" attempts stopped_by TSTP "$at" "$SHIM"
done
wait
for n in "${!cases[@]}"; do
  begin "${cases[$n]}"
  while IFS= read -r line; do bad "$line"; done <"$WORK/case-$n.said"
  end
done

# A run waiting for its turn holds nothing yet: Ctrl-C ends it at once.
begin "Ctrl-C while waiting for another program's lock: the run ends at once, the board untouched"
new_case
exec {held}<"$B/kirwel.dat"
flock -x "$held"
(cd "$B" && exec "$BIN" /fm=0 /tm=1 >"$C/out" 2>&1) &
waiting=$!
sleep 1
start=$(date +%s%N)
kill -s INT "$waiting"
wait "$waiting"
rc=$?
ms=$((($(date +%s%N) - start) / 1000000))
exec {held}<&-
[ "$rc" = 130 ] || bad "exit status $rc, expected 130"
[ "$ms" -lt 1000 ] || bad "ended $ms ms after the signal"
cmp -s "$B/kirwel.dat" "$O" || bad "kirwel.dat changed"
anything_beside && bad "left beside the board: $(ls -A "$B" | tr '\n' ' ')"
end

begin "SIGKILL while the temporary file exists: the next exchange removes what it left, and nothing else"
for ((try = 1; try <= 5; try++)); do
  new_case
  start_slowed flush
  signal_at KILL && break
  wait "$TRACER" 2>/dev/null
done
wait "$TRACER"
left=$(temps_in "$B")
# Names near the pattern that are no temporary file of this board stay:
# among them another program's temporary file being written meanwhile (as
# rsync names it, .<name>.XXXXXX), an operator's backup and what version
# 2.1.0 left.
touch "$B/.kirwel.dat.abc" "$B/.kirwel.dat.abcdefg" "$B/.kirwel.dat.abc-ef" "$B/.other.dat.abcdef" "$B/kirwel.dat.abcdef" \
  "$B/.kirwel.dat.backup" "$B/.kirwel.dat.Q7xZ2a"
mkdir "$B/.kirwel.dat.dir123"
exec {writer}>"$B/.kirwel.dat.Ab12Cd"
echo partial >&"$writer"
printf '%s\n' .kirwel.dat.abc .kirwel.dat.abcdefg .kirwel.dat.abc-ef .kirwel.dat.dir123 .other.dat.abcdef \
  .kirwel.dat.backup .kirwel.dat.Q7xZ2a .kirwel.dat.Ab12Cd kirwel.dat kirwel.dat.abcdef "$turn_file" | sort >"$C/others"
(cd "$B" && "$BIN" /fm=0 /tm=1 >/dev/null 2>&1)
rc=$?
echo done >&"$writer"
exec {writer}>&-
[ "$(cat "$B/.kirwel.dat.Ab12Cd" 2>/dev/null)" = "$(printf 'partial\ndone')" ] ||
  bad "the other program's temporary file was taken from under it"
[ "$left" = 1 ] || bad "the killed run left $left temporary files, expected 1"
[ "$rc" = 0 ] || bad "the next exchange: status $rc"
cmp -s "$B/kirwel.dat" "$WORK/new.dat" || bad "the next exchange did not save"
ls -A "$B" | sort | cmp -s - "$C/others" || bad "the directory now holds: $(ls -A "$B" | tr '\n' ' ')"
end

finish
