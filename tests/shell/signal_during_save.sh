#!/usr/bin/env bash
# A signal from outside while an exchange holds its lock: strace holds one
# of its calls (the temporary file's flush; the sweep of what earlier runs
# left, right after the lock is had) until the signal has been sent, and
# only then lets it go on. The exchange completes, the new contents are in
# place, nothing is left beside them (no temporary file, no lock file), and
# only then does the signal do what it does:
#  - every signal of the held set that ends a process ends the run (status
#    128 + the signal) with the banner as its only output: those of a fault
#    too, sent with kill (a fault of the run's own still ends it at once,
#    which the unit suite's InterruptionsDeathTest shows);
#  - the stop signals stop the run only once the lock is let go: another
#    exchange gets through while it is stopped, and it goes on when
#    continued.
# The same with the lock file alone (a file system without locks, as the
# preloaded library SHIM makes it). While a run waits for its turn, Ctrl-C
# (or a fault signal from outside) ends it at once; a signal the run's
# caller ignores (nohup's SIGHUP, SIGINT and SIGQUIT for a background job)
# does not end the wait, and the exchange lands once the turn is free.
# Killed by SIGKILL instead, a run may leave its temporary file; the next
# exchange, holding the lock, removes it and nothing else.
# signal_during_save.sh SHIM
. "$(dirname "$0")/harness.sh"
need_preload "${1:-}"
# The fault signals take their default actions, as in a plain build, and
# leave no core file beside the board.
export ASAN_OPTIONS=$ASAN_OPTIONS:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0
ulimit -c 0
# Background jobs in process groups of their own, whose parent is this
# shell: a stop signal is not dropped for them as for an orphaned group.
set -m
# Every run starts with each signal's default action, whatever this check's
# caller ignored (a background job's SIGINT and SIGQUIT), which a shell
# cannot undo; where env cannot either, the runs start as this shell does.
defaults=(env)
env --default-signal true 2>/dev/null && defaults=(env --default-signal)

private_tool
# N: menus 0 and 1 exchanged; NN: and then 2 and 3.
swap_menus "$O" "$WORK/new.dat" 0 1
swap_menus "$WORK/new.dat" "$WORK/both.dat" 2 3
printf '%s\n' "$banner" >"$WORK/banner"

# The held set: every signal that ends or stops a process from outside and
# that a process may hold. This table is that set; the ones that end a run
# (those a fault raises last), then the ones that stop it.
ending=(HUP INT QUIT TERM USR1 USR2 ALRM VTALRM PROF IO XCPU PWR STKFLT)
for ((n = $(kill -l RTMIN); n <= $(kill -l RTMAX); n++)); do ending+=("$(kill -l "$n")"); done
ending+=(SEGV ABRT BUS FPE ILL SYS TRAP)
stopping=(TSTP TTIN TTOU)

# Whether something is in $B beside the board now, and what.
anything_beside() { [ -n "$(beside_board "$B")" ]; }
beside() { beside_board "$B" | tr '\n' ' '; }
has_temp() { [ "$(temps_in "$B")" -gt 0 ]; }
has_lock() { [ -e "$B/.kirwel.dat.dotlock" ]; }
state_of() { cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null; }
stopped() { [ "$(state_of "$1")" = T ]; }
gone() { [ ! -e "/proc/$1" ] || [ "$(state_of "$1")" = Z ]; }

# held_at AT [PRELOAD]: starts an exchange in $B held at AT, flush (the
# temporary file's, the temporary file there by then) or sweep (the first
# listing of the directory, right after the lock file is in place); with
# PRELOAD, without locks. Says what is wrong when it is not held there.
held_at() {
  local call=fsync ready=has_temp
  [ "$1" = sweep ] && call=getdents64 ready=has_lock
  if ! start_held "$call" enter 1 "${defaults[@]}" ${2:+"LD_PRELOAD=$2"}; then
    echo "the run never reached its $1: $(head -c 200 "$C/err" | tr '\n' '|')"
    return 1
  fi
  $ready || echo "the run is held at its $1 without its $([ "$1" = sweep ] && echo lock file || echo temporary file)"
}

# ended_by SIG AT [PRELOAD]: prints what is wrong when SIG comes at AT.
ended_by() {
  local rc want=$((128 + $(kill -l "$1")))
  new_case
  held_at "$2" "${3:-}" || { wait_held; return; }
  kill -s "$1" "$HELD"
  let_go
  wait_held
  rc=$?
  [ "$rc" = "$want" ] || echo "exit status $rc, expected $want"
  cmp -s "$B/kirwel.dat" "$WORK/new.dat" || echo "the exchange is not in the file"
  anything_beside && echo "left beside the board: $(beside)"
  cmp -s "$C/out" "$WORK/banner" || echo "output: $(head -c 200 "$C/out" | tr '\n' '|')"
  [ -s "$C/err" ] && echo "standard error: $(head -c 200 "$C/err" | tr '\n' '|')"
  return 0
}

# stopped_by SIG AT [PRELOAD]: the same for a stop signal.
stopped_by() {
  local left second rc
  new_case
  held_at "$2" "${3:-}" || { wait_held; return; }
  kill -s "$1" "$HELD"
  let_go
  # Stopped once the lock is let go; what the stopped run left is seen
  # while it is stopped.
  wait_until 60 stopped "$HELD" || echo "the run did not stop (state '$(state_of "$HELD")')"
  left=$(beside)
  (cd "$B" && timeout 60 "${defaults[@]}" ${3:+"LD_PRELOAD=$3"} "$BIN" /fm=2 /tm=3 >"$C/second.out" 2>&1)
  second=$?
  kill -s CONT "$HELD" 2>/dev/null
  wait_held
  rc=$?
  [ -z "$left" ] || echo "stopped with $left still there"
  [ "$second" = 0 ] || echo "an exchange while the first was stopped: status $second"
  [ "$rc" = 0 ] || echo "the continued run: status $rc"
  cmp -s "$B/kirwel.dat" "$WORK/both.dat" || echo "not both exchanges are in the file"
  anything_beside && echo "left beside the board: $(beside)"
  return 0
}

# The cases run on boards of their own, four at a time; what each prints
# is what is wrong with it.
cases=()
add_case() { # what command...
  local n=${#cases[@]}
  cases+=("$1")
  shift
  [ "$(jobs -rp | wc -l)" -lt 4 ] || wait -n
  "$@" >"$WORK/case-$n.said" 2>&1 &
}
for sig in "${ending[@]}"; do
  add_case "SIG$sig while the temporary file exists: the save completes, then the signal ends the run" ended_by "$sig" flush
done
for sig in "${stopping[@]}"; do
  add_case "SIG$sig while the temporary file exists: stopped only after the save, holding no lock" stopped_by "$sig" flush
done
add_case "SIGTERM at the sweep, the lock just had: the exchange completes, then the signal ends the run" ended_by TERM sweep
add_case "SIGSEGV from outside at the sweep: the exchange completes, then the signal ends the run" ended_by SEGV sweep
add_case "SIGTSTP at the sweep, the lock just had: stopped only after the save, holding no lock" stopped_by TSTP sweep
for at in flush sweep; do
  add_case "without locks, SIGTERM at the $at: the save completes, the lock file goes, then the run ends" \
    ended_by TERM "$at" "$SHIM"
  add_case "without locks, SIGTSTP at the $at: stopped only once the lock file is gone" stopped_by TSTP "$at" "$SHIM"
done
wait
for n in "${!cases[@]}"; do
  begin "${cases[$n]}"
  while IFS= read -r line; do bad "$line"; done <"$WORK/case-$n.said"
  end
done

# A run waiting for its turn: its hold is on (its mask holds SIGTERM) and
# it has gone to sleep between two tries at least twice since; the wait
# goes on.
holding() { ((0x$(sed -n 's/^SigBlk:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null) & 0x4000)); }
switches() { sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null; }
waited_since() { # pid switches: asleep twice more since, or gone
  local now
  now=$(switches "$1")
  gone "$1" || [ -z "$now" ] || [ "$now" -ge $(($2 + 2)) ]
}
# waiting IGNORED [PRELOAD]: starts an exchange in $B with the signal
# IGNORED (if any) ignored, as its caller may leave it, and waits until it
# waits for its turn; sets RUN.
waiting() {
  (
    cd "$B" || exit
    words=("${defaults[@]}")
    if [ -n "$1" ]; then
      trap "" "$1"
      [ ${#words[@]} = 1 ] || words+=("--ignore-signal=$1")
    fi
    # Not with this shell's descriptor of the board, whose lock it shares.
    [ -z "${held:-}" ] || exec {held}<&-
    exec "${words[@]}" ${2:+"LD_PRELOAD=$2"} "$BIN" /fm=0 /tm=1 >"$C/out" 2>"$C/err"
  ) &
  RUN=$!
  wait_until 60 holding "$RUN" || bad "the run never waited for its turn"
}
# The turn as another holds it: another program's lock on the board, or,
# without locks, another host's lock file.
take_turn_away() { # [PRELOAD]
  if [ -n "${1:-}" ]; then
    echo "kswitch-lock host=elsewhere.example pid=4242" >"$B/.kirwel.dat.dotlock"
  else
    exec {held}<"$B/kirwel.dat"
    flock -x "$held"
  fi
}
give_turn_back() { # [PRELOAD]
  if [ -n "${1:-}" ]; then rm -f "$B/.kirwel.dat.dotlock"; else exec {held}<&- && held=; fi
}

# A run waiting for its turn holds nothing yet: Ctrl-C ends it at once, and
# so does a fault signal sent from outside. "At once" is held against an
# exchange with the turn free, timed right before.
for sig in INT SEGV; do
  begin "SIG$sig while waiting for another program's lock: the run ends at once, the board untouched"
  new_case
  start=$(date +%s%N)
  (cd "$C" && cp "$O" kirwel.dat && "$BIN" /fm=0 /tm=1 >/dev/null 2>&1)
  plain=$((($(date +%s%N) - start) / 1000000))
  take_turn_away
  waiting ""
  start=$(date +%s%N)
  kill -s "$sig" "$RUN"
  wait "$RUN" 2>/dev/null
  rc=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  give_turn_back
  [ "$rc" = $((128 + $(kill -l "$sig"))) ] || bad "exit status $rc, expected $((128 + $(kill -l "$sig")))"
  [ "$ms" -le $((1000 + 5 * plain)) ] || bad "ended $ms ms after the signal (an exchange took $plain ms)"
  cmp -s "$B/kirwel.dat" "$O" || bad "kirwel.dat changed"
  anything_beside && bad "left beside the board: $(beside)"
  end
done

# A signal its caller ignores is no interruption: the run waits on, and
# its exchange lands once the turn is free.
while read -r sig turn what; do
  preload=
  [ "$turn" = lock-file ] && preload=$SHIM
  holder="another program's lock"
  [ -n "$preload" ] && holder="another host's lock file"
  begin "SIG$sig ignored ($what) while waiting for $holder: the wait goes on, the exchange lands"
  new_case
  take_turn_away "$preload"
  waiting "$sig" "$preload"
  before=$(switches "$RUN")
  kill -s "$sig" "$RUN"
  wait_until 60 waited_since "$RUN" "${before:-0}" || bad "the run did not go on waiting"
  give_turn_back "$preload"
  wait "$RUN" 2>/dev/null
  rc=$?
  [ "$rc" = 0 ] || bad "exit status $rc, expected 0: $(head -c 200 "$C/out" | tr '\n' '|')"
  cmp -s "$B/kirwel.dat" "$WORK/new.dat" || bad "the exchange is not in the file"
  anything_beside && bad "left beside the board: $(beside)"
  [ -s "$C/err" ] && bad "standard error: $(head -c 200 "$C/err" | tr '\n' '|')"
  end
done <<'EOF'
HUP  lock      as nohup leaves it
INT  lock      for a background job of a shell without job control
QUIT lock      for a background job of a shell without job control
HUP  lock-file as nohup leaves it
EOF

begin "SIGKILL while the temporary file exists: the next exchange removes what it left, and nothing else"
new_case
held_at flush >"$C/said"
while IFS= read -r line; do bad "$line"; done <"$C/said"
kill -s KILL "$HELD"
# Its tracer lets go of what is left of it.
let_go
wait_held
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
