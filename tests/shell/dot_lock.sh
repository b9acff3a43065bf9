#!/usr/bin/env bash
# The lock file .kirwel.dat.dotlock beside the board: the turn of exchanges
# on a file system that refuses every lock on an open file (a preloaded
# library makes fcntl locks and flock() fail with ENOLCK), which every
# exchange takes, those that lock the file once they have the lock:
# dot_lock.sh PART SHIM, where PART is
#   rounds      100 rounds of 4 exchanges started together: none is lost,
#               and nothing is left beside the board
#   namespaces  100 rounds of 4, each exchange in a PID namespace of its own
#               (unshare -p -f): none takes another's live lock file
#   machines    100 rounds of 2 + 2, two of them on "another machine" of the
#               same name and machine id (a boot id bind-mounted over the
#               system's, as on a cloned machine): none is lost
#   mixed       300 rounds of 2 exchanges that lock the file + 2 that get no
#               lock: they exclude each other, none is lost
#   no-links    50 rounds of 4 on a file system without hard links too: the
#               lock file is created exclusively instead, none is lost
#   stale       lock files whose maker is certainly gone (its process ended,
#               a zombie, another process of its id, an earlier boot; a
#               break file left behind): taken over at once, by one run
#               only, and what such runs left is swept
#   other-host  lock files whose maker may still run (another host, machine,
#               boot or namespace, no boot id) or that this tool cannot read
#               strictly: waited for 30 s, then the save fails with the one
#               line naming the lock file, its text escaped; the file stays
#   signals     a signal right after the lock file is made, and one during a
#               takeover: the run completes and leaves nothing; a line that
#               cannot be written leaves nothing; Ctrl-C ends a wait at once
#   line        the line itself: this run's host, machine, boot, namespace
#               and process, readable by all whatever the umask, and the
#               machine id for an empty or blank host name
. "$(dirname "$0")/harness.sh"
parts="rounds|namespaces|machines|mixed|no-links|stale|other-host|signals|line"
part=${1:?usage: dot_lock.sh $parts SHIM}
SHIM=${2:?the preloaded library that makes locks fail}

[ -n "$KSWITCH_EMULATOR" ] && skip_all "a host library cannot be preloaded into an emulated tool"
[ -f "$SHIM" ] || skip_all "no preload library at $SHIM"
need_strace inject
# A sanitized tool wants its runtime first among the libraries; the
# preloaded one only replaces lock calls.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
# Background jobs in process groups of their own, whose parent is this
# shell: a stop signal is not dropped for them as for an orphaned group.
set -m

WORK=$(scratch)
BIN=$WORK/kswitch
cp "$KSWITCH" "$BIN" && chmod 755 "$BIN"
O=$WORK/old.dat
head -c "$board_size" /dev/urandom >"$O"
cannot_write 0 1 >"$WORK/cannot-write"
unlocked() { LD_PRELOAD=$SHIM "$BIN" "$@"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
LOCK=.kirwel.dat.dotlock

# What the tool's runs here write into a lock file: this host (the machine
# id where the host name is no word of printable characters), machine, boot
# and PID namespace.
MACHINE=$(cat /etc/machine-id 2>/dev/null) && [[ $MACHINE =~ ^[0-9a-f]{32}$ ]] || MACHINE=-
BOOT=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null) || BOOT=-
PIDNS=$(readlink /proc/self/ns/pid | tr -dc 0-9)
HOST=$(hostname)
[[ $HOST =~ ^[!-~]+$ ]] || HOST=$MACHINE
BOOT_STARTED=$(($(date +%s) - $(cut -d. -f1 /proc/uptime)))
# A process id that ran here and is gone.
dead=$(sh -c 'echo $$')
# lock_line PID [field=value...]: the line a run of this host with that
# process id writes, with the fields given changed.
lock_line() {
  local -A f=([host]=$HOST [machine]=$MACHINE [boot]=$BOOT [pidns]=$PIDNS [pid]=$1 [started]=- [made]=$(date +%s)
    [token]=0123456789abcdef)
  shift
  local kv
  for kv; do f[${kv%%=*}]=${kv#*=}; done
  printf 'kswitch-lock host=%s machine=%s boot=%s pidns=%s pid=%s started=%s made=%s token=%s\n' "${f[host]}" \
    "${f[machine]}" "${f[boot]}" "${f[pidns]}" "${f[pid]}" "${f[started]}" "${f[made]}" "${f[token]}"
}
# shellcheck disable=SC2059
held_by() { printf "$message_prefix$message_lock_file_held\n" "$LOCK" "$1" "$2"; }
# shellcheck disable=SC2059
no_holder() { printf "$message_prefix$message_lock_file_unreadable\n" "$LOCK"; }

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

# Starts the four exchanges at once in $B, the i-th after the words
# ${HOW[i]} (evaluated; without locks: $NOLOCK), and waits for them: OK
# counts those that ended with status 0, LONGEST is the longest run in ms,
# SLOWEST of the whole check.
NOLOCK="LD_PRELOAD=$SHIM"
SLOWEST=0
four_at_once() {
  local i
  for i in 0 1 2 3; do
    (cd "$B" && start=$(now_ms) && eval "${HOW[$i]}" '"$BIN"' /fm=$i /tm=$((i + 1)) >"$C/out.$i" 2>"$C/err.$i"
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

# rounds N WHAT: N rounds of four_at_once with $HOW, none lost.
rounds() {
  local round lost=0 runs=0
  begin "$1 rounds of 4 exchanges at once, $2: none lost, nothing left"
  for ((round = 0; round < $1; round++)); do
    new_case
    four_at_once
    tally_round
  done
  [ "$lost" = 0 ] || bad "$lost of the $runs exchanges that ended with status 0 are not in the file"
  end
  echo "        lost $lost of $runs; the longest exchange took $SLOWEST ms"
}

# started_exchange VAR WORDS...: starts an exchange /fm=0 /tm=1 in $B after
# the words (a tracer, say) with the tool's output in $C/out, and sets VAR
# to the job's process id.
started_exchange() {
  local var=$1
  shift
  (cd "$B" && exec "$@" "$BIN" /fm=0 /tm=1 >"$C/out" 2>"$C/err") &
  printf -v "$var" '%s' $!
}
# The tool's own process under strace's process $1.
tool_under() { pgrep -P "$1" | head -1; }
# Waits up to 5 s for a name to appear in $B.
wait_for() {
  local i
  for ((i = 0; i < 500; i++)); do
    [ -e "$B/$1" ] && return 0
    sleep 0.01
  done
  return 1
}

part_rounds() {
  # The preloaded library must reach the tool, or the check proves nothing:
  # under it no lock call reaches the system, and the lock file is linked.
  begin "setup: under the preloaded library no lock is had, and the lock file is linked into place"
  new_case
  (cd "$B" && LD_PRELOAD=$SHIM strace -f -qq -y -o "$C/trace" -e trace=fcntl,flock,linkat "$BIN" /fm=0 /tm=1 >/dev/null 2>&1) ||
    bad "the traced exchange failed"
  grep -q "linkat(.*\"$LOCK\", 0) = 0" "$C/trace" || bad "no lock file was linked"
  # (A coverage build's counters are merged under locks of their own.)
  grep -E 'F_OFD_SETLK|F_SETLK|flock\(' "$C/trace" | grep -v '\.gcda>' >"$C/locks" || true
  [ -s "$C/locks" ] && bad "a lock call reached the system: $(head -c 300 "$C/locks")"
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

  HOW=("$NOLOCK" "$NOLOCK" "$NOLOCK" "$NOLOCK")
  rounds 100 "without locks"
}

part_namespaces() {
  unshare -p -f true 2>/dev/null || skip_all "cannot make a PID namespace here (unshare -p -f needs root)"
  # In its own namespace each run is process 1, and names itself so.
  local ns="$NOLOCK unshare -p -f"
  HOW=("$ns" "$ns" "$ns" "$ns")
  rounds 100 "each in a PID namespace of its own"
}

part_machines() {
  echo 00000000-0000-4000-8000-00000000c10e >"$WORK/other-boot"
  unshare -m sh -c "mount --bind '$WORK/other-boot' /proc/sys/kernel/random/boot_id" 2>/dev/null ||
    skip_all "cannot bind-mount over the boot id here (needs root)"
  # The same host name, machine id and PID namespace: only the boot tells
  # the other machine's runs from this one's, and their lock files were all
  # made since this boot started.
  local other="$NOLOCK unshare -m sh -c 'mount --bind $WORK/other-boot /proc/sys/kernel/random/boot_id && exec \"\$0\" \"\$@\"'"
  HOW=("$NOLOCK" "$other" "$NOLOCK" "$other")
  rounds 100 "two of them on another machine of the same name"
}

part_mixed() {
  HOW=("" "$NOLOCK" "" "$NOLOCK")
  rounds 300 "two that lock the file and two that get no lock"
}

part_no-links() {
  begin "setup: without links the lock file is created exclusively"
  new_case
  (cd "$B" && KSWITCH_NO_LINKS=1 LD_PRELOAD=$SHIM strace -f -qq -o "$C/trace" -e trace=linkat,openat "$BIN" /fm=0 /tm=1 \
    >/dev/null 2>&1) || bad "the traced exchange failed"
  grep -q "openat(.*\"$LOCK\", O_WRONLY|O_CREAT|O_EXCL" "$C/trace" || bad "no lock file was created exclusively"
  grep -q 'linkat(.* = 0' "$C/trace" && bad "a link was made"
  [ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | tr '\n' ' ')"
  end
  local none="KSWITCH_NO_LINKS=1 $NOLOCK"
  HOW=("$none" "$none" "$none" "$none")
  rounds 50 "without locks and without links"
}

# taken_at_once WHAT [setup]: an exchange beside the lock file planted takes
# it over at once, lands, and leaves nothing.
taken_at_once() {
  local start rc ms
  start=$(now_ms)
  (cd "$B" && unlocked /fm=0 /tm=1 >"$C/out" 2>"$C/err")
  rc=$?
  ms=$(($(now_ms) - start))
  [ "$rc" = 0 ] || bad "exit status $rc: $(tr '\n' '|' <"$C/err")"
  [ "$ms" -lt 5000 ] || bad "took $ms ms"
  [ "$(landed "$B/kirwel.dat")" = 1 ] || bad "the exchange is not in the file"
  [ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | tr '\n' ' ')"
}

part_stale() {
  local lost=0 runs=0 round zombie
  begin "20 rounds: a stale lock file of this host, broken by 4 runs at once; none lost, one broke it"
  for ((round = 0; round < 20; round++)); do
    new_case
    lock_line "$dead" >"$B/$LOCK"
    local slowed="$NOLOCK strace -f -qq -o /dev/null -e trace=kill -e inject=kill:delay_exit=300000"
    HOW=("$slowed" "$slowed" "$slowed" "$slowed")
    four_at_once
    tally_round
  done
  [ "$lost" = 0 ] || bad "$lost of the $runs exchanges that ended with status 0 are not in the file"
  end
  echo "        lost $lost of $runs; the longest exchange took $SLOWEST ms"

  # A holder that has ended is gone, reaped or not; so is one whose id now
  # names a process that started at another time.
  sh -c 'sleep 0.1 & echo $! >"$1"; exec sleep 20' sh "$WORK/zombie" &
  local parent=$!
  sleep 0.5
  zombie=$(cat "$WORK/zombie")
  begin "a lock file of this host naming a zombie: taken over at once"
  [ "$(cut -d' ' -f3 "/proc/$zombie/stat" 2>/dev/null)" = Z ] || bad "setup: $zombie is no zombie"
  new_case
  lock_line "$zombie" >"$B/$LOCK"
  taken_at_once
  end
  kill "$parent" 2>/dev/null
  begin "a lock file naming a process that runs, but started at another time: taken over at once"
  new_case
  lock_line $$ started=1 >"$B/$LOCK"
  taken_at_once
  end

  # After the host started again, the process id it names may run again as
  # another program: a lock file of an earlier boot, made before this one
  # started, is stale all the same.
  begin "a lock file of this host's earlier boot, made before it started, naming a process that runs: taken over"
  new_case
  local before=$((BOOT_STARTED - 600))
  lock_line $$ boot=00000000-0000-4000-8000-000000000000 made=$before >"$B/$LOCK"
  touch -d "@$before" "$B/$LOCK"
  taken_at_once
  end

  # A run killed while it broke a stale lock file leaves its break file; it
  # is broken in turn once its maker is certainly gone.
  begin "a stale lock file with the break file of a maker that is gone: both taken away at once"
  new_case
  lock_line "$dead" >"$B/$LOCK"
  lock_line "$dead" token=fedcba9876543210 >"$B/$LOCK.0123456789abcdef"
  taken_at_once
  end

  # Break files of a lock file gone for good, and the own files of runs
  # that are gone (written, or empty: killed before they wrote), are swept
  # by the next run that holds the lock; names merely alike stay.
  begin "what gone runs left is swept; names alike, links and others' live files stay"
  new_case
  local context alike
  context=$(python3 -c '
import sys
h = 14695981039346656037
for part in sys.argv[1:]:
    for c in part.encode() + b"\n":
        h = ((h ^ c) * 1099511628211) % 2**64
print("%016x" % h)' "$HOST" "$MACHINE" "$BOOT" "$PIDNS")
  lock_line "$dead" token=1111111111111111 >"$B/$LOCK.2222222222222222"
  : >"$B/$LOCK.2222222222222222.3333333333333333"
  lock_line "$dead" token=4444444444444444 >"$B/$LOCK-$context-$dead-4444444444444444"
  : >"$B/$LOCK-$context-$dead-5555555555555555"
  # A live run's own file waiting for its turn, a file of another context,
  # and names that are none of the tool's.
  alike="$LOCK-$context-$$-6666666666666666 $LOCK-0000000000000000-$dead-7777777777777777 $LOCK.backup $LOCK.222222222222222"
  lock_line $$ token=6666666666666666 >"$B/$LOCK-$context-$$-6666666666666666"
  : >"$B/$LOCK-0000000000000000-$dead-7777777777777777"
  : >"$B/$LOCK.backup"
  : >"$B/$LOCK.222222222222222"
  ln -s kirwel.dat "$B/$LOCK.8888888888888888"
  alike+=" $LOCK.8888888888888888"
  (cd "$B" && unlocked /fm=0 /tm=1 >"$C/out" 2>&1) || bad "the exchange failed: $(tr '\n' '|' <"$C/out")"
  [ "$(ls -A "$B" | sort | tr '\n' ' ')" = "$(printf '%s\n' $alike kirwel.dat | sort | tr '\n' ' ')" ] ||
    bad "the directory holds: $(ls -A "$B" | sort | tr '\n' ' ')"
  end

  # Of two runs that find the same stale lock file, one breaks it: the first
  # is held for 2 s at its removal of the stale lock file, holding the break
  # file; the second must wait for it, not break the lock file too.
  begin "two runs find one stale lock file: the second waits while the first breaks it"
  new_case
  lock_line "$dead" >"$B/$LOCK"
  started_exchange first env "LD_PRELOAD=$SHIM" strace -f -qq -o "$C/trace" -e trace=unlinkat \
    -e inject=unlinkat:delay_enter=2000000:when=1
  wait_for "$LOCK.0123456789abcdef" || bad "the first run made no break file"
  (cd "$B" && LD_PRELOAD=$SHIM "$BIN" /fm=2 /tm=3 >"$C/second.out" 2>&1; echo $? >"$C/second.rc") &
  local second=$!
  sleep 1
  cmp -s "$B/kirwel.dat" "$O" || bad "the board changed while the first run broke the lock file"
  [ -e "$C/second.rc" ] && bad "the second run ended while the first broke the lock file"
  wait "$first"
  wait "$second"
  grep -q "unlinkat(.*\"$LOCK\", 0) = 0" "$C/trace" || bad "the first run did not remove the stale lock file"
  [ "$(cat "$C/second.rc")" = 0 ] || bad "the second run: status $(cat "$C/second.rc")"
  swap_menus "$O" "$C/one.dat" 0 1 && swap_menus "$C/one.dat" "$C/both.dat" 2 3
  cmp -s "$B/kirwel.dat" "$C/both.dat" || bad "not both exchanges are in the file"
  [ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | tr '\n' ' ')"
  end
}

part_other-host() {
  local what
  # The lock files, and whom the one line names: a holder, or none.
  local elsewhere=elsewhere.example escaped=$'\e]0;owned\a\e[2J'
  declare -A lines=(
    [another-host]="$(lock_line 4242 host=$elsewhere)"
    [another-machine-of-the-name]="$(lock_line "$dead" machine=ffffffffffffffffffffffffffffffff)"
    [a-machine-cloned-from-this-one]="$(lock_line "$dead" boot=00000000-0000-4000-8000-00000000c10e)"
    [another-namespace]="$(lock_line "$dead" pidns=1)"
    [no-boot-id]="$(lock_line "$dead" boot=-)"
    [no-namespace]="$(lock_line "$dead" pidns=-)"
    [escape-bytes]="$(lock_line 4242 host="$escaped")"
    [no-holder]="half a line"
    [empty]=""
    [the-last-version]="$HOST $dead 0123456789abcdef $BOOT"
    [a-pid-past-its-type]="$(lock_line $((4294967296 + dead)))"
    [a-pid-with-a-sign]="$(lock_line "+$dead")"
    [a-pid-with-a-zero]="$(lock_line "0$dead")"
    [a-word-more]="$(lock_line "$dead" | tr -d '\n') more"
    [two-lines]="$(lock_line "$dead")"$'\n'"$(lock_line "$dead")"
    [no-line-end]="$(lock_line "$dead" | tr -d '\n')"
  )
  declare -A says=(
    [another-host]="$(held_by 4242 "$elsewhere")"
    [another-machine-of-the-name]="$(held_by "$dead" "$HOST")"
    [a-machine-cloned-from-this-one]="$(held_by "$dead" "$HOST")"
    [another-namespace]="$(held_by "$dead" "$HOST")"
    [no-boot-id]="$(held_by "$dead" "$HOST")"
    [no-namespace]="$(held_by "$dead" "$HOST")"
    [escape-bytes]="$(held_by 4242 '\x1b]0;owned\x07\x1b[2J')"
  )
  # All wait their 30 s side by side.
  for what in "${!lines[@]}"; do
    C=$WORK/$what B=$C/board
    mkdir -p "$B" && cp "$O" "$B/kirwel.dat"
    if [ "$what" = no-line-end ] || [ "$what" = empty ]; then
      printf '%s' "${lines[$what]}" >"$B/$LOCK"
    else
      printf '%s\n' "${lines[$what]}" >"$B/$LOCK"
    fi
    cp "$B/$LOCK" "$C/lock.before"
    (cd "$B" && start=$(now_ms) && unlocked /fm=0 /tm=1 >"$C/out" 2>"$C/err"
      echo $? $(($(now_ms) - start)) >"$C/rc") &
  done
  wait
  for what in $(printf '%s\n' "${!lines[@]}" | sort); do
    C=$WORK/$what B=$C/board
    begin "a lock file of $what: waited for 30 s, then the save fails and one line names the lock file"
    read -r rc ms <"$C/rc"
    [ "$rc" = 1 ] || bad "exit status $rc, expected 1"
    [ "$ms" -ge 29500 ] && [ "$ms" -le 33000 ] || bad "gave up after $ms ms, expected about 30 s"
    cmp -s "$C/out" "$WORK/cannot-write" || bad "output: $(head -c 200 "$C/out" | tr '\n' '|')"
    local want=${says[$what]:-$(no_holder)}
    one_line "$C/err" "$want" || bad "standard error is not the one line '$want': $(cat -v "$C/err" | tr '\n' '|')"
    LC_ALL=C grep -q '[^ -~]' "$C/err" && bad "standard error holds bytes a terminal takes for commands"
    cmp -s "$B/kirwel.dat" "$O" || bad "kirwel.dat changed"
    cmp -s "$B/$LOCK" "$C/lock.before" || bad "the lock file changed or went"
    [ "$(ls -A "$B" | tr '\n' ' ')" = "$LOCK kirwel.dat " ] || bad "the directory holds: $(ls -A "$B" | tr '\n' ' ')"
    end
  done
  echo "        standard error of the escape bytes: $(cat "$WORK/escape-bytes/err")"
}

part_signals() {
  local sig tracer tool rc
  # Held right after the lock file is linked into place (strace holds the
  # link's return): the signal waits until the lock is let go.
  for sig in TERM INT; do
    begin "SIG$sig right after the lock file is made: the run completes, then ends by it; nothing is left"
    new_case
    started_exchange tracer env "LD_PRELOAD=$SHIM" strace -f -qq -o /dev/null -e trace=linkat \
      -e inject=linkat:delay_exit=1000000:when=1
    wait_for "$LOCK" || bad "no lock file appeared"
    tool=$(tool_under "$tracer")
    [ -n "$tool" ] && kill -s "$sig" "$tool"
    wait "$tracer"
    rc=$?
    [ "$rc" = $((128 + $(kill -l "$sig"))) ] || bad "exit status $rc, expected $((128 + $(kill -l "$sig")))"
    [ "$(landed "$B/kirwel.dat")" = 1 ] || bad "the exchange is not in the file"
    [ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | tr '\n' ' ')"
    end
  done

  # Held with the break file made (the second link of its run), in the
  # middle of taking a stale lock file over.
  begin "SIGINT during a takeover: the run completes it, then ends by it; no break file is left"
  new_case
  lock_line "$dead" >"$B/$LOCK"
  started_exchange tracer env "LD_PRELOAD=$SHIM" strace -f -qq -o /dev/null -e trace=linkat \
    -e inject=linkat:delay_exit=1000000:when=2
  wait_for "$LOCK.0123456789abcdef" || bad "no break file appeared"
  tool=$(tool_under "$tracer")
  [ -n "$tool" ] && kill -s INT "$tool"
  wait "$tracer"
  rc=$?
  [ "$rc" = 130 ] || bad "exit status $rc, expected 130"
  [ "$(landed "$B/kirwel.dat")" = 1 ] || bad "the exchange is not in the file"
  [ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | tr '\n' ' ')"
  end

  # The line goes into the run's own file first; when it cannot be written
  # (a full disk), nothing is placed and nothing stays.
  begin "the lock file's line cannot be written (ENOSPC): status 1, nothing left, the next exchange lands at once"
  new_case
  local own fd
  (cd "$B" && LD_PRELOAD=$SHIM strace -f -qq -o "$C/trace" -e trace=openat,write -e inject=write:error=ENOSPC:when=2 \
    "$BIN" /fm=0 /tm=1 >"$C/out" 2>&1)
  rc=$?
  own=$(grep -m1 "openat(.*\"$LOCK-[0-9a-f]*-[0-9]*-[0-9a-f]*\", O_WRONLY|O_CREAT|O_EXCL" "$C/trace")
  fd=${own##*= }
  grep -Eq "^([0-9]+ +)?write\($fd, \"kswitch-lock .* = -1 ENOSPC .*\(INJECTED\)" "$C/trace" ||
    bad "the injected ENOSPC did not hit the line's write: $(grep INJECTED "$C/trace" | cut -c1-80)"
  [ "$rc" = 1 ] || bad "exit status $rc, expected 1"
  cmp -s "$C/out" "$WORK/cannot-write" || bad "output: $(head -c 200 "$C/out" | tr '\n' '|')"
  [ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | tr '\n' ' ')"
  taken_at_once
  end

  # Waiting for another's lock file, a run still ends at once by Ctrl-C.
  begin "Ctrl-C while waiting for another host's lock file: the run ends at once, leaving only that lock file"
  new_case
  lock_line 4242 host=elsewhere.example >"$B/$LOCK"
  cp "$B/$LOCK" "$C/lock.before"
  started_exchange tracer env "LD_PRELOAD=$SHIM"
  sleep 1
  local start
  start=$(now_ms)
  kill -s INT "$tracer"
  wait "$tracer"
  rc=$?
  local ms=$(($(now_ms) - start))
  [ "$rc" = 130 ] || bad "exit status $rc, expected 130"
  [ "$ms" -lt 1000 ] || bad "ended $ms ms after the signal"
  cmp -s "$B/kirwel.dat" "$O" || bad "kirwel.dat changed"
  cmp -s "$B/$LOCK" "$C/lock.before" || bad "the lock file changed or went"
  [ "$(ls -A "$B" | tr '\n' ' ')" = "$LOCK kirwel.dat " ] || bad "the directory holds: $(ls -A "$B" | tr '\n' ' ')"
  end
}

# line_of WORDS...: runs an exchange in $B after the words, held for a
# second right after its lock file is linked, and prints the lock file's
# mode and line as they are then.
line_of() {
  local tracer
  started_exchange tracer "$@" env "LD_PRELOAD=$SHIM" strace -f -qq -o /dev/null -e trace=linkat \
    -e inject=linkat:delay_exit=1000000:when=1
  wait_for "$LOCK" && sleep 0.2
  stat -c %a "$B/$LOCK" 2>&1
  cat "$B/$LOCK" 2>&1
  wait "$tracer" || echo "exit status $?"
}

part_line() {
  local seen pid
  begin "the line names this host, machine, boot, namespace and process; 0644 under umask 077"
  new_case
  seen=$(umask 077 && line_of)
  pid=$(sed -n 's/.* pid=\([0-9]*\) .*/\1/p' <<<"$seen")
  [ "$(head -1 <<<"$seen")" = 644 ] || bad "the lock file's mode: $(head -1 <<<"$seen")"
  [[ $(sed -n 2p <<<"$seen") =~ ^kswitch-lock\ host=$HOST\ machine=$MACHINE\ boot=$BOOT\ pidns=$PIDNS\ pid=[1-9][0-9]*\ started=[0-9]+\ made=[0-9]+\ token=[0-9a-f]{16}$ ]] ||
    bad "the line: $(sed -n 2p <<<"$seen")"
  [ "$(wc -l <<<"$seen")" = 2 ] || bad "the run: $(tail -n +3 <<<"$seen" | tr '\n' '|')"
  [ "$(ls -A "$B")" = kirwel.dat ] || bad "left beside the board: $(ls -A "$B" | tr '\n' ' ')"
  [ -n "$pid" ] || bad "no process id in the line"
  end

  unshare -u true 2>/dev/null || skip_all "cannot make a UTS namespace here (unshare -u needs root)"
  local name
  for name in "" " " "two words"; do
    begin "a host named '$name': the exchange lands, its lock file names the machine id"
    [ "$MACHINE" = - ] && bad "setup: this machine has no machine id"
    new_case
    seen=$(line_of unshare -u python3 -c 'import os, socket, sys; socket.sethostname(sys.argv[1]); os.execvp(sys.argv[2], sys.argv[2:])' "$name")
    [[ $(sed -n 2p <<<"$seen") == "kswitch-lock host=$MACHINE machine=$MACHINE "* ]] || bad "the line: $(sed -n 2p <<<"$seen")"
    [ "$(wc -l <<<"$seen")" = 2 ] || bad "the run: $(tail -n +3 <<<"$seen" | tr '\n' '|')"
    [ "$(landed "$B/kirwel.dat")" = 1 ] || bad "the exchange is not in the file"
    end
  done
}

declare -F "part_$part" >/dev/null || { echo "dot_lock.sh: no part named $part (one of $parts)"; exit 2; }
"part_$part"
finish
