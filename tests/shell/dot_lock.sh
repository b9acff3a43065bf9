#!/usr/bin/env bash
# The lock file .kirwel.dat.dotlock beside the board: the turn of exchanges
# on a file system that refuses every lock on an open file (a preloaded
# library makes fcntl locks and flock() fail with ENOLCK), which every
# exchange takes, those that lock the file once they have the lock:
# dot_lock.sh PART SHIM, where PART is
#   rounds      100 rounds of 4 exchanges started together: none is lost,
#               and nothing is left beside the board
#   namespaces  exchanges each in a PID namespace of its own (unshare -p -f):
#               none takes another's live lock file; one killed holding its
#               turn, with the locks, is taken over at once by the next; a
#               run whose process id is the same in its namespace and on
#               the host, seeing the host's /proc, takes no live lock of its
#               namespace
#   machines    rounds of 2 + 2, two of them on "another machine" of the
#               same name and machine id (a boot id bind-mounted over the
#               system's, as on a cloned machine): none is lost; nor where
#               that machine booted after the other's lock file was made
#               (a time namespace), on a file system other machines mount
#   mixed       300 rounds of 2 exchanges that lock the file + 2 that get no
#               lock: they exclude each other, none is lost
#   no-links    rounds of 4 on a file system without hard links too: the
#               lock file is renamed into place without replacing, or
#               where that is refused too created exclusively, none is
#               lost; a kill at any step of making it leaves nothing that
#               stops the next exchange
#   stale       lock files whose maker is certainly gone (its process ended,
#               a zombie, another process of its id, an earlier boot, the
#               locks on the board now this run's; a break file left
#               behind): taken over at once, by one run only; and what such
#               runs left is swept, and nothing else
#   other-host  lock files whose maker may still run (another host, machine,
#               boot or namespace, no boot id, an earlier boot on a file
#               system others mount) or that this tool cannot read
#               strictly: waited for 30 s, then the save fails with the one
#               line naming the lock file, its text escaped; the file stays
#   signals     a signal right after the lock file is made, and one during a
#               takeover: the run completes and leaves nothing; a line that
#               cannot be written leaves nothing; Ctrl-C ends a wait at once
#   line        the line itself: this run's host, machine (the id derived
#               from the machine id, never the machine id), boot, namespace,
#               process and, with the locks, the board's file; readable by
#               all whatever the umask; the derived id for an empty or
#               blank host name
# Lines of both forms are planted: the current one, and 2.2.0's (the
# machine id itself, no locked=), which runs of this version still read.
. "$(dirname "$0")/harness.sh"
parts="rounds|namespaces|machines|mixed|no-links|stale|other-host|signals|line"
part=${1:?usage: dot_lock.sh $parts SHIM}
need_preload "${2:-}"
# Background jobs in process groups of their own, whose parent is this
# shell: a stop signal is not dropped for them as for an orphaned group.
set -m

private_tool
cannot_write 0 1 >"$WORK/cannot-write"
unlocked() { LD_PRELOAD=$SHIM "$BIN" "$@"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
LOCK=.kirwel.dat.dotlock

# What the tool's runs here write into a lock file: this host (the id
# derived from the machine id where the host name is no word of printable
# characters), the derived id (HMAC-SHA-256 keyed by the machine id over the
# tool's own id, cut to 16 bytes and marked as a random UUID, worked out
# here apart from the tool), boot and PID namespace. 2.2.0 wrote the machine
# id itself in both places.
MACHINE=$(cat /etc/machine-id 2>/dev/null) && [[ $MACHINE =~ ^[0-9a-f]{32}$ ]] || MACHINE=-
APP_MACHINE=$(python3 -c '
import hashlib, hmac, sys
if sys.argv[1] == "-":
    print("-")
    sys.exit()
mac = bytearray(hmac.new(bytes.fromhex(sys.argv[1]), bytes.fromhex("0408a2c2ddfd8ac8ecd6d4441f1ea476"),
                         hashlib.sha256).digest()[:16])
mac[6] = mac[6] & 0x0F | 0x40
mac[8] = mac[8] & 0x3F | 0x80
print(mac.hex())' "$MACHINE")
BOOT=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null) || BOOT=-
PIDNS=$(readlink /proc/self/ns/pid | tr -dc 0-9)
HOST=$(hostname) OLD_HOST=$(hostname)
[[ $HOST =~ ^[!-~]+$ ]] || HOST=$APP_MACHINE OLD_HOST=$MACHINE
BOOT_STARTED=$(($(date +%s) - $(cut -d. -f1 /proc/uptime)))
# A process id that ran here and is gone.
dead=$(sh -c 'echo $$')
# lock_line PID [key=value...]: the line a run of this host with that
# process id writes (it held no lock on the board), with the values given
# changed; old_line the same as 2.2.0 wrote it.
current_keys=(host app-machine boot pidns pid started made token locked)
old_keys=(host machine boot pidns pid started made token)
line_of_keys() { # keys-array PID [key=value...]
  local -n keys=$1
  local -A f=([host]=$HOST [app-machine]=$APP_MACHINE [machine]=$MACHINE [boot]=$BOOT [pidns]=$PIDNS [pid]=$2
    [started]=- [made]=$(date +%s) [token]=0123456789abcdef [locked]=-)
  [ "$1" = old_keys ] && f[host]=$OLD_HOST
  shift 2
  local kv key line=kswitch-lock
  for kv; do f[${kv%%=*}]=${kv#*=}; done
  for key in "${keys[@]}"; do line+=" $key=${f[$key]}"; done
  printf '%s\n' "$line"
}
lock_line() { line_of_keys current_keys "$@"; }
old_line() { line_of_keys old_keys "$@"; }
# The board's file as a line names it, "<device>:<inode>".
board_file() { stat -c %d:%i "$B/kirwel.dat"; }
# shellcheck disable=SC2059
held_by() { printf "$message_prefix$message_lock_file_held\n" "$LOCK" "$1" "$2"; }
# shellcheck disable=SC2059
held_in_other_namespace() { printf "$message_prefix$message_lock_file_held_in_other_namespace\n" "$LOCK" "$1" "$2"; }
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
# Nothing but the board is left in $B; the board holds N exchanges (1 by
# default) and nothing is left beside it.
left_nothing() { [ -z "$(beside_board "$B")" ] || bad "left beside the board: $(beside_board "$B" | tr '\n' ' ')"; }
landed_alone() {
  [ "$(landed "$B/kirwel.dat")" = "${1:-1}" ] || bad "the exchange is not in the file"
  left_nothing
}

# Starts the four exchanges at once in $B, the i-th after the words
# ${HOW[i]} (evaluated; without locks: $NOLOCK). collect_four then counts in
# OK those that ended with status 0; LONGEST is the longest run in ms,
# SLOWEST of the whole check.
NOLOCK="LD_PRELOAD=$SHIM"
SLOWEST=0
start_four() {
  local i
  for i in 0 1 2 3; do
    (cd "$B" && start=$(now_ms) && eval "${HOW[$i]}" '"$BIN"' /fm=$i /tm=$((i + 1)) >"$C/out.$i" 2>"$C/err.$i"
      echo $? $(($(now_ms) - start)) >"$C/rc.$i") &
  done
}
collect_four() {
  local i rc ms
  OK=0 LONGEST=0
  for i in 0 1 2 3; do
    read -r rc ms <"$C/rc.$i"
    [ "$rc" = 0 ] && OK=$((OK + 1))
    [ "$ms" -gt "$LONGEST" ] && LONGEST=$ms
  done
  [ "$LONGEST" -gt "$SLOWEST" ] && SLOWEST=$LONGEST
}

# tally_round: after collect_four, counts the round's runs, the exchanges
# refused and those the board lost (in $runs, $refused and $lost of the
# caller), and checks that all four ended with status 0 and nothing is left
# beside the board.
tally_round() {
  local n
  n=$(landed "$B/kirwel.dat")
  runs=$((runs + 4))
  refused=$((refused + 4 - OK))
  [ "$OK" = 4 ] || bad "round $round: $((4 - OK)) exchanges failed ($(cat "$C"/rc.* | tr '\n' ' '))" \
    "$(for f in "$C"/err.*; do printf '%s: %s; ' "${f##*.}" "$(head -c 300 "$f" | tr '\n' '|')"; done)"
  if [ "$n" -lt 0 ]; then
    bad "round $round: the board is no result of the exchanges"
  else
    lost=$((lost + OK - n))
  fi
  left_nothing
  rm -rf "$C"
}

# rounds N WHAT [SETUP] [side-by-side]: N rounds of four exchanges at once
# with $HOW, each in a fresh case after SETUP (evaluated, in $B), none lost
# and none refused; side by side, every round at the same time, each in its
# own directory.
rounds() {
  local round lost=0 runs=0 refused=0 cases=()
  begin "$1 rounds of 4 exchanges at once, $2: none lost, none refused, nothing left"
  for ((round = 0; round < $1; round++)); do
    new_case
    eval "${3:-}"
    start_four
    if [ "${4:-}" = side-by-side ]; then
      cases+=("$C")
    else
      wait
      collect_four
      tally_round
    fi
  done
  if [ "${4:-}" = side-by-side ]; then
    wait
    for ((round = 0; round < $1; round++)); do
      C=${cases[$round]} B=${cases[$round]}/board
      collect_four
      tally_round
    done
  fi
  [ "$lost" = 0 ] || bad "$lost of the $runs exchanges that ended with status 0 are not in the file"
  end
  echo "        lost $lost, refused $refused of $runs; the longest exchange took $SLOWEST ms"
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
wait_for() { wait_until 5 test -e "$B/$1"; }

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
  left_nothing
  end

  # A lock file that says its maker held the locks on the board is stale
  # to a run that holds them itself only while every exchange removes its
  # lock file before it lets go of them: before the board's file is closed.
  begin "with the locks, the lock file is removed before the board's file is closed"
  new_case
  (cd "$B" && strace -f -qq -o "$C/trace" -e trace=openat,unlinkat,close "$BIN" /fm=0 /tm=1 >/dev/null 2>&1) ||
    bad "the traced exchange failed"
  local board_fd opened removed closed
  opened=$(grep -n -m1 'openat([^,]*, "kirwel.dat", O_RDWR' "$C/trace")
  board_fd=${opened##*= }
  opened=${opened%%:*}
  removed=$(grep -n "unlinkat(.*\"$LOCK\", 0) = 0" "$C/trace" | head -1 | cut -d: -f1)
  closed=$(grep -n "close($board_fd) " "$C/trace" | awk -F: -v after="${opened:-0}" '$1 > after { print $1; exit }')
  [ -n "$opened" ] && [ -n "$removed" ] && [ -n "$closed" ] || bad "setup: the trace shows no open, removal or close"
  [ "${removed:-0}" -lt "${closed:-0}" ] || bad "the board's file (descriptor $board_fd) was closed before its lock file went"
  end

  # No lock file is made where it could never be removed again.
  begin "an append-only directory: the exchange is refused and no lock file is made there"
  new_case
  if chattr +a "$B" 2>/dev/null; then
    (cd "$B" && unlocked /fm=0 /tm=1 >"$C/out" 2>"$C/err")
    rc=$?
    names=$(ls -A "$B" | tr '\n' ' ')
    chattr -a "$B"
    [ "$rc" = 1 ] || bad "exit status $rc, expected 1"
    cmp -s "$C/out" "$WORK/cannot-write" || bad "output: $(head -c 200 "$C/out" | tr '\n' '|')"
    [ "$(cat "$C/err")" = "$(error_line "$message_not_saved_directory_marked" kirwel.dat)" ] ||
      bad "standard error: $(head -c 200 "$C/err" | tr '\n' '|')"
    [ "$names" = "kirwel.dat " ] || bad "the directory holds: $names"
  else
    echo "        (not run: cannot mark a directory append-only here)"
  fi
  end

  HOW=("$NOLOCK" "$NOLOCK" "$NOLOCK" "$NOLOCK")
  rounds 100 "without locks"
}

# twin INFO GO WORDS...: runs the words in a PID namespace of their own
# that sees this /proc, as a process whose id there is its id here too
# (clone3 with both ids asked for). Before it starts them, the namespace's
# process 1 writes "<namespace> <its start>" to INFO and waits until GO (a
# FIFO) can be read.
cat >"$WORK/twin.py" <<'EOF'
import ctypes, os, random, signal, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.syscall.restype = ctypes.c_long
info, go, words = sys.argv[1], sys.argv[2], sys.argv[3:]
# Ids as this namespace allows them, which the new one keeps to here.
pid_max = int(open("/proc/sys/kernel/pid_max").read())
if libc.unshare(0x20000000) != 0:  # CLONE_NEWPID
    sys.exit(77)
first = os.fork()
if first == 0:
    ns = os.readlink("/proc/self/ns/pid").strip("pid:[]")
    start = open("/proc/self/stat").read().rsplit(")", 1)[1].split()[19]
    with open(info + ".part", "w") as f:
        f.write(f"{ns} {start}\n")
    os.rename(info + ".part", info)
    open(go).read()
    for _ in range(200):
        want = random.randrange(1000, pid_max)
        tids = (ctypes.c_int * 2)(want, want)
        args = struct.pack("11Q", 0, 0, 0, 0, signal.SIGCHLD, 0, 0, 0, ctypes.addressof(tids), 2, 0)
        child = libc.syscall(435, ctypes.create_string_buffer(args, len(args)), len(args))  # clone3
        if child == 0:
            os.execvp(words[0], words)
        if child > 0:
            _, status = os.waitpid(child, 0)
            os._exit(os.waitstatus_to_exitcode(status))
    sys.stderr.write("clone3: %s\n" % os.strerror(ctypes.get_errno()))
    os._exit(99)
_, status = os.waitpid(first, 0)
sys.exit(os.waitstatus_to_exitcode(status))
EOF

part_namespaces() {
  unshare -p -f true 2>/dev/null || skip_all "cannot make a PID namespace here (unshare -p -f needs root)"
  # In its own namespace each run is process 1, and names itself so.
  local ns="$NOLOCK unshare -p -f"
  HOW=("$ns" "$ns" "$ns" "$ns")
  rounds 100 "each in a PID namespace of its own"

  # With the locks, a run killed while it holds its turn leaves its lock
  # file, naming a process of its namespace that nobody here can see, and
  # the locks on the board, which the next run then holds itself: the
  # maker has let go of them, so it is gone.
  local killed="unshare -p -f strace -f -qq -o /dev/null -e trace=renameat -e inject=renameat:signal=KILL"
  HOW=("unshare -p -f" "unshare -p -f" "unshare -p -f" "unshare -p -f")
  rounds 20 "each in a PID namespace of its own, with the locks, after one killed holding its turn" \
    '(cd "$B" && eval "$killed" "$BIN" /fm=4 /tm=5 >/dev/null 2>&1); [ -e "$B/$LOCK" ] || bad "setup: no lock file was left"'

  # Process 1 of a namespace holds a live lock file there; a run of that
  # namespace whose id happens to be its id on the host too, and which sees
  # the host's /proc, must not read the host's process 1 for it.
  local try info start_ns start rc
  begin "3 runs whose process id is the same in their namespace and on the host: a live lock there is waited for"
  for try in 1 2 3; do
    new_case
    mkfifo "$C/go"
    (cd "$B" && exec python3 "$WORK/twin.py" "$C/info" "$C/go" env "LD_PRELOAD=$SHIM" "$BIN" /fm=0 /tm=1 \
      >"$C/out" 2>"$C/err") &
    local twin=$!
    wait_until 5 test -e "$C/info" || bad "setup: the namespace did not start"
    read -r start_ns start <"$C/info"
    old_line 1 pidns="$start_ns" started="$start" >"$B/$LOCK"
    echo go >"$C/go"
    sleep 1.5
    cmp -s "$B/kirwel.dat" "$O" || bad "try $try: the board changed while the lock file's maker ran"
    # The maker lets go of its turn.
    rm -f "$B/$LOCK"
    wait "$twin"
    rc=$?
    [ "$rc" = 0 ] || bad "try $try: exit status $rc: $(tr '\n' '|' <"$C/err")"
    landed_alone
  done
  end
}

part_machines() {
  echo 00000000-0000-4000-8000-00000000c10e >"$WORK/other-boot"
  unshare -m sh -c "mount --bind '$WORK/other-boot' /proc/sys/kernel/random/boot_id" 2>/dev/null ||
    skip_all "cannot bind-mount over the boot id here (needs root)"
  # The same host name, machine id and PID namespace: only the boot tells
  # the other machine's runs from this one's, and their lock files were all
  # made since this boot started.
  local other="unshare -m sh -c 'mount --bind $WORK/other-boot /proc/sys/kernel/random/boot_id && exec \"\$0\" \"\$@\"'"
  HOW=("$NOLOCK" "$NOLOCK $other" "$NOLOCK" "$NOLOCK $other")
  rounds 100 "two of them on another machine of the same name"

  # A machine cloned from this one that booted after this one's exchange
  # took its turn: to it, the lock file was made before its boot started.
  # On a file system that other machines mount (the preloaded library
  # says NFS), that proves nothing: the clone waits. This machine's first
  # exchange holds its turn 6 s (held at its rename); the clone's two
  # start 4 s in, their boot 0 and 1 s before (each in a time namespace of
  # its own, whose clocks of the boot differ: a process's start read in one
  # is not the start the other wrote).
  if unshare -T --boottime -1 true 2>/dev/null; then
    local shared="KSWITCH_NETWORK_FS=1 $NOLOCK"
    local booted="unshare -T --boottime -\$((\$(cut -d. -f1 /proc/uptime) - SINCE)) $other"
    begin "setup: to the clone's runs, their machine booted 0 s and 1 s ago"
    local up
    up=$(SINCE=0 && eval "$booted" cut -d. -f1 /proc/uptime)
    [ "$up" = 0 ] || bad "0 s: the clone's uptime is $up s"
    up=$(SINCE=1 && eval "$booted" cut -d. -f1 /proc/uptime)
    [ "$up" = 1 ] || bad "1 s: the clone's uptime is $up s"
    end
    HOW=("$shared strace -f -qq -o /dev/null -e trace=renameat -e inject=renameat:delay_enter=6000000:when=1"
      "$shared" "sleep 4; SINCE=0; $shared $booted" "sleep 4; SINCE=1; $shared $booted")
    rounds 10 "two of them on a clone that booted since, on a file system others mount" "" side-by-side
  else
    echo "        (not run: cannot make a time namespace here)"
  fi
}

part_mixed() {
  HOW=("" "$NOLOCK" "" "$NOLOCK")
  rounds 300 "two that lock the file and two that get no lock"
}

part_no-links() {
  local none="KSWITCH_NO_LINKS=1 $NOLOCK" nothing="KSWITCH_NO_NOREPLACE=1 KSWITCH_NO_LINKS=1 $NOLOCK"
  local how placed
  # Without links the run's own file is renamed into place by a rename
  # that replaces nothing; where that is refused too, the lock file is
  # created exclusively.
  for how in none nothing; do
    placed="renameat2(.*\"$LOCK\", RENAME_NOREPLACE) = 0"
    [ $how = nothing ] && placed="openat(.*\"$LOCK\", O_WRONLY|O_CREAT|O_EXCL"
    begin "setup ($how): the lock file is placed by ${placed%%(*}"
    new_case
    (cd "$B" && eval "${!how}" strace -f -qq -o '"$C/trace"' -e trace=linkat,openat,renameat2 '"$BIN"' /fm=0 /tm=1 \
      >/dev/null 2>&1) || bad "the traced exchange failed"
    grep -q "$placed" "$C/trace" || bad "the lock file was not placed so: $(grep -F "$LOCK" "$C/trace" | cut -c1-120)"
    grep -q 'linkat(.* = 0' "$C/trace" && bad "a link was made"
    left_nothing
    end
  done
  HOW=("$none" "$none" "$none" "$none")
  rounds 50 "without locks and without links"
  HOW=("$nothing" "$nothing" "$nothing" "$nothing")
  rounds 50 "without locks, links or a rename that does not replace"

  # A kill that no run can hold, at each step of making the lock file
  # (its own file's write, its rename into place, the first write once it
  # is held): the lock file is whole or absent, and the next exchange lands
  # at once.
  local at rc
  for at in write:when=2 renameat2:when=1 write:when=3; do
    begin "without links, killed at ${at/:when=/ #}: no empty lock file, the next exchange lands at once"
    new_case
    (cd "$B" && KSWITCH_NO_LINKS=1 LD_PRELOAD=$SHIM strace -f -qq -o /dev/null -e trace="${at%%:*}" \
      -e inject="$at:signal=KILL" "$BIN" /fm=4 /tm=5 >/dev/null 2>&1)
    rc=$?
    [ "$rc" = 137 ] || bad "setup: the run was not killed (status $rc)"
    [ -e "$B/$LOCK" ] && [ ! -s "$B/$LOCK" ] && bad "an empty lock file is left"
    taken_at_once KSWITCH_NO_LINKS=1
    end
  done
}

# taken_at_once [WORDS]: an exchange beside the lock file planted (after
# the words, without locks where none are given) takes it over at once,
# lands, and leaves nothing.
taken_at_once() {
  local start rc ms
  start=$(now_ms)
  (cd "$B" && eval "${1:-}" "${HOW_NOW:-$NOLOCK}" '"$BIN"' /fm=0 /tm=1 >"$C/out" 2>"$C/err")
  rc=$?
  ms=$(($(now_ms) - start))
  [ "$rc" = 0 ] || bad "exit status $rc: $(tr '\n' '|' <"$C/err")"
  [ "$ms" -lt 5000 ] || bad "took $ms ms"
  landed_alone
}

part_stale() {
  local round zombie
  # 20 rounds, each with a stale lock file of this host broken by four runs
  # at once, each slowed in its check of the maker; none lost, one broke it.
  local slowed="$NOLOCK strace -f -qq -o /dev/null -e trace=kill -e inject=kill:delay_exit=300000"
  HOW=("$slowed" "$slowed" "$slowed" "$slowed")
  rounds 20 "beside a stale lock file of this host" 'lock_line "$dead" >"$B/$LOCK"'

  # A holder that has ended is gone, reaped or not; so is one whose id now
  # names a process that started at another time; and after the host
  # started again, the process id it names may run again as another
  # program: a lock file of an earlier boot, made before this one started,
  # on a file system only this machine reaches, is stale all the same. A
  # run killed while it broke a stale lock file leaves its break file; it
  # is broken in turn once its maker is certainly gone. Each row plants
  # what is beside the board (evaluated); with the locks, where it says so.
  sh -c 'sleep 0.1 & echo $! >"$1"; exec sleep 20' sh "$WORK/zombie" &
  local parent=$!
  sleep 0.5
  zombie=$(cat "$WORK/zombie")
  [ "$(cut -d' ' -f3 "/proc/$zombie/stat" 2>/dev/null)" = Z ] || bad "setup: $zombie is no zombie"
  local before=$((BOOT_STARTED - 600)) what
  declare -A stale=(
    [naming-a-zombie]='lock_line "$zombie" >"$B/$LOCK"'
    [naming-a-process-that-runs-but-started-at-another-time]='lock_line $$ started=1 >"$B/$LOCK"'
    [of-an-earlier-boot-made-before-it-started-naming-a-process-that-runs]='
      lock_line $$ boot=00000000-0000-4000-8000-000000000000 made=$before >"$B/$LOCK"; touch -d "@$before" "$B/$LOCK"'
    [with-the-break-file-of-a-maker-that-is-gone]='lock_line "$dead" >"$B/$LOCK"
      lock_line "$dead" token=fedcba9876543210 >"$B/$LOCK.0123456789abcdef"'
    [as-2.2.0-wrote-it-naming-a-process-that-ended]='old_line "$dead" >"$B/$LOCK"'
    [as-2.2.0-wrote-it-of-an-earlier-boot]='
      old_line $$ boot=00000000-0000-4000-8000-000000000000 made=$before >"$B/$LOCK"; touch -d "@$before" "$B/$LOCK"'
    [of-another-namespace-whose-maker-held-the-locks-on-this-board,-taken-with-the-locks]='
      lock_line 1 pidns=1 locked="$(board_file)" >"$B/$LOCK"; HOW_NOW=" "'
    [of-another-namespace-with-the-break-file-of-a-maker-that-held-the-locks,-taken-with-the-locks]='
      lock_line 1 pidns=1 locked="$(board_file)" >"$B/$LOCK"
      lock_line 2 pidns=1 token=fedcba9876543210 locked="$(board_file)" >"$B/$LOCK.0123456789abcdef"; HOW_NOW=" "'
  )
  for what in $(printf '%s\n' "${!stale[@]}" | sort); do
    begin "a lock file ${what//-/ }: taken over at once"
    new_case
    HOW_NOW=
    eval "${stale[$what]}"
    taken_at_once
    HOW_NOW=
    end
  done
  kill "$parent" 2>/dev/null

  # Break files of a lock file gone for good, and the own files of runs
  # that are gone (written, or empty: killed before they wrote), are swept
  # by the next run that holds the lock; names merely alike stay, and so
  # does anything of another user's, of bits no run gives, or that is a
  # name of the board's file. Each row: a name beside the board, how it is
  # made (evaluated, in $B), and whether the sweep takes it.
  begin "what gone runs left is swept; names alike, links, the board's names and others' files stay"
  new_case
  local context old_context
  context_of() {
    python3 -c '
import sys
h = 14695981039346656037
for part in sys.argv[1:]:
    for c in part.encode() + b"\n":
        h = ((h ^ c) * 1099511628211) % 2**64
print("%016x" % h)' "$@"
  }
  context=$(context_of "$HOST" "$APP_MACHINE" "$BOOT" "$PIDNS")
  old_context=$(context_of "$OLD_HOST" "$MACHINE" "$BOOT" "$PIDNS")
  local others=yes
  touch "$C/probe" && chown 65534 "$C/probe" 2>/dev/null || others=
  local sweep=(
    "$LOCK.2222222222222222|lock_line $dead token=1111111111111111 >\$name|goes"
    "$LOCK.2222222222222222.3333333333333333|: >\$name|goes"
    "$LOCK-$context-$dead-4444444444444444|lock_line $dead token=4444444444444444 >\$name|goes"
    "$LOCK-$context-$dead-5555555555555555|: >\$name|goes"
    "$LOCK-$old_context-$dead-5555555555555556|: >\$name|goes"
    "$LOCK.2222222222222223|lock_line $dead >\$name; chmod 600 \$name|goes"
    # A live run's own file waiting for its turn, a file of another
    # context, and names that are none of the tool's.
    "$LOCK-$context-$$-6666666666666666|lock_line $$ token=6666666666666666 >\$name|stays"
    "$LOCK-0000000000000000-$dead-7777777777777777|: >\$name|stays"
    "$LOCK.backup|: >\$name|stays"
    "$LOCK.222222222222222|: >\$name|stays"
    "$LOCK.8888888888888888|ln -s kirwel.dat \$name|stays"
    "$LOCK.2222222222222224|lock_line $dead >\$name; chmod 666 \$name|stays"
    # Names of the board's own file.
    ".kirwel.dat.kswitch-abcdef|ln kirwel.dat \$name|stays"
    "$LOCK.9999999999999999|ln kirwel.dat \$name|stays"
    "$LOCK-$context-$dead-aaaaaaaaaaaaaaaa|ln kirwel.dat \$name|stays"
  )
  [ -n "$others" ] && sweep+=(
    "$LOCK.bbbbbbbbbbbbbbbb|lock_line $dead >\$name; chown 65534 \$name|stays"
    "$LOCK-$context-$dead-cccccccccccccccc|: >\$name; chown 65534 \$name|stays"
    "$LOCK-$old_context-$dead-cccccccccccccccd|: >\$name; chown 65534 \$name|stays"
  )
  local row name make fate stays=()
  for row in "${sweep[@]}"; do
    IFS='|' read -r name make fate <<<"$row"
    (cd "$B" && eval "$make") || bad "setup: $name was not made"
    [ "$fate" = stays ] && stays+=("$name")
  done
  (cd "$B" && unlocked /fm=0 /tm=1 >"$C/out" 2>&1) || bad "the exchange failed: $(tr '\n' '|' <"$C/out")"
  [ "$(ls -A "$B" | sort | tr '\n' ' ')" = "$(printf '%s\n' "${stays[@]}" kirwel.dat "$turn_file" | sort | tr '\n' ' ')" ] ||
    bad "the directory holds: $(ls -A "$B" | sort | tr '\n' ' ')"
  [ "$(landed "$B/kirwel.dat")" = 1 ] || bad "the exchange is not in the file"
  end
  [ -n "$others" ] || echo "        (another user's files not made: cannot give a file away here)"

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
  left_nothing
  end
}

part_other-host() {
  local what
  # The lock files, how the run goes (without locks unless said), and
  # whom the one line names: a holder, or none.
  local elsewhere=elsewhere.example escaped=$'\e]0;owned\a\e[2J' before=$((BOOT_STARTED - 600))
  local earlier=00000000-0000-4000-8000-000000000000 cloned=00000000-0000-4000-8000-00000000c10e
  declare -A lines=(
    [another-host]="$(lock_line 4242 host=$elsewhere)"
    [another-host-as-2.2.0-wrote-it]="$(old_line 4242 host=$elsewhere)"
    [another-machine-of-the-name]="$(lock_line "$dead" app-machine=ffffffffffffffffffffffffffffffff)"
    [another-machine-of-the-name-as-2.2.0-wrote-it]="$(old_line "$dead" machine=ffffffffffffffffffffffffffffffff)"
    [the-machine-id-itself-where-the-derived-id-belongs]="$(lock_line "$dead" app-machine=$MACHINE)"
    [a-machine-cloned-from-this-one]="$(lock_line "$dead" boot=$cloned)"
    [a-machine-cloned-from-this-one-as-2.2.0-wrote-it]="$(old_line "$dead" boot=$cloned)"
    [an-earlier-boot-on-a-file-system-others-mount]="$(lock_line $$ boot=$earlier made=$before)"
    [an-earlier-boot-on-a-file-system-others-mount-as-2.2.0-wrote-it]="$(old_line $$ boot=$earlier made=$before)"
    [another-namespace]="$(lock_line "$dead" pidns=1)"
    [another-namespace-as-2.2.0-wrote-it]="$(old_line "$dead" pidns=1)"
    [another-namespace-whose-maker-held-the-locks-on-another-file]="$(lock_line "$dead" pidns=1 locked=1:1)"
    [another-boot-whose-maker-held-the-locks-on-this-file]="$(lock_line "$dead" boot=$cloned locked=BOARD)"
    [no-boot-id]="$(lock_line "$dead" boot=-)"
    [no-namespace]="$(lock_line "$dead" pidns=-)"
    [escape-bytes]="$(lock_line 4242 host="$escaped")"
    [no-holder]="half a line"
    [empty]=""
    [the-line-of-2.1.0]="$HOST $dead 0123456789abcdef $BOOT"
    [a-pid-past-its-type]="$(lock_line $((4294967296 + dead)))"
    [a-pid-with-a-sign]="$(lock_line "+$dead")"
    [a-pid-with-a-zero]="$(lock_line "0$dead")"
    [a-word-more]="$(lock_line "$dead" | tr -d '\n') more"
    [two-lines]="$(lock_line "$dead")"$'\n'"$(lock_line "$dead")"
    [no-line-end]="$(lock_line "$dead" | tr -d '\n')"
  )
  declare -A says=(
    [another-host]="$(held_by 4242 "$elsewhere")"
    [another-host-as-2.2.0-wrote-it]="$(held_by 4242 "$elsewhere")"
    [another-machine-of-the-name]="$(held_by "$dead" "$HOST")"
    [another-machine-of-the-name-as-2.2.0-wrote-it]="$(held_by "$dead" "$HOST")"
    [the-machine-id-itself-where-the-derived-id-belongs]="$(held_by "$dead" "$HOST")"
    [a-machine-cloned-from-this-one]="$(held_by "$dead" "$HOST")"
    [a-machine-cloned-from-this-one-as-2.2.0-wrote-it]="$(held_by "$dead" "$HOST")"
    [an-earlier-boot-on-a-file-system-others-mount]="$(held_by $$ "$HOST")"
    [an-earlier-boot-on-a-file-system-others-mount-as-2.2.0-wrote-it]="$(held_by $$ "$HOST")"
    [another-namespace]="$(held_in_other_namespace "$dead" "$HOST")"
    [another-namespace-as-2.2.0-wrote-it]="$(held_in_other_namespace "$dead" "$HOST")"
    [another-namespace-whose-maker-held-the-locks-on-another-file]="$(held_in_other_namespace "$dead" "$HOST")"
    [another-boot-whose-maker-held-the-locks-on-this-file]="$(held_by "$dead" "$HOST")"
    [no-boot-id]="$(held_by "$dead" "$HOST")"
    [no-namespace]="$(held_by "$dead" "$HOST")"
    [escape-bytes]="$(held_by 4242 '\x1b]0;owned\x07\x1b[2J')"
  )
  declare -A hows=(
    [an-earlier-boot-on-a-file-system-others-mount]="KSWITCH_NETWORK_FS=1 $NOLOCK"
    [an-earlier-boot-on-a-file-system-others-mount-as-2.2.0-wrote-it]="KSWITCH_NETWORK_FS=1 $NOLOCK"
    [another-namespace-whose-maker-held-the-locks-on-another-file]=" "
    [another-boot-whose-maker-held-the-locks-on-this-file]=" "
  )
  # All wait their 30 s side by side.
  for what in "${!lines[@]}"; do
    C=$WORK/$what B=$C/board
    mkdir -p "$B" && cp "$O" "$B/kirwel.dat"
    local line=${lines[$what]//locked=BOARD/locked=$(board_file)}
    if [ "$what" = no-line-end ] || [ "$what" = empty ]; then
      printf '%s' "$line" >"$B/$LOCK"
    else
      printf '%s\n' "$line" >"$B/$LOCK"
    fi
    [[ $what == an-earlier-boot-* ]] && touch -d "@$before" "$B/$LOCK"
    cp -p "$B/$LOCK" "$C/lock.before"
    (cd "$B" && start=$(now_ms) && eval "${hows[$what]:-$NOLOCK}" '"$BIN"' /fm=0 /tm=1 >"$C/out" 2>"$C/err"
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
    waited_then "$C/err" "$want" ||
      bad "standard error is not the notice of the wait, then the line '$want': $(cat -v "$C/err" | tr '\n' '|')"
    LC_ALL=C grep -q '[^ -~]' "$C/err" && bad "standard error holds bytes a terminal takes for commands"
    cmp -s "$B/kirwel.dat" "$O" || bad "kirwel.dat changed"
    cmp -s "$B/$LOCK" "$C/lock.before" || bad "the lock file changed or went"
    [ "$(beside_board "$B" | tr '\n' ' ')" = "$LOCK " ] || bad "the directory holds: $(ls -A "$B" | tr '\n' ' ')"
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
    landed_alone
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
  landed_alone
  end

  # The line goes into the run's own file first; when it cannot be written
  # (a full disk), nothing is placed and nothing stays.
  begin "the lock file's line cannot be written (ENOSPC): status 1, nothing left, the next exchange lands at once"
  new_case
  local own fd
  (cd "$B" && LD_PRELOAD=$SHIM strace -f -qq -o "$C/trace" -e trace=openat,write -e inject=write:error=ENOSPC:when=2 \
    "$BIN" /fm=0 /tm=1 >"$C/out" 2>"$C/err")
  rc=$?
  own=$(grep -m1 "openat(.*\"$LOCK-[0-9a-f]*-[0-9]*-[0-9a-f]*\", O_WRONLY|O_CREAT|O_EXCL" "$C/trace")
  fd=${own##*= }
  grep -Eq "^([0-9]+ +)?write\($fd, \"kswitch-lock .* = -1 ENOSPC .*\(INJECTED\)" "$C/trace" ||
    bad "the injected ENOSPC did not hit the line's write: $(grep INJECTED "$C/trace" | cut -c1-80)"
  [ "$rc" = 1 ] || bad "exit status $rc, expected 1"
  cmp -s "$C/out" "$WORK/cannot-write" || bad "output: $(head -c 200 "$C/out" | tr '\n' '|')"
  [ "$(cat "$C/err")" = "$(error_line "$message_not_saved_step" kirwel.dat "$message_step_turn" "$(strerror ENOSPC)")" ] ||
    bad "standard error: $(head -c 200 "$C/err" | tr '\n' '|')"
  left_nothing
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
  [ "$(beside_board "$B" | tr '\n' ' ')" = "$LOCK " ] || bad "the directory holds: $(ls -A "$B" | tr '\n' ' ')"
  end
}

# line_of PRELOAD [WORDS...]: runs an exchange in $B after the words with
# the environment word PRELOAD, held for a second right after its lock
# file is linked, and prints the lock file's mode and line as they are
# then.
line_of() {
  local tracer preload=$1
  shift
  started_exchange tracer "$@" env "$preload" strace -f -qq -o /dev/null -e trace=linkat \
    -e inject=linkat:delay_exit=1000000:when=1
  wait_for "$LOCK" && sleep 0.2
  stat -c %a "$B/$LOCK" 2>&1
  cat "$B/$LOCK" 2>&1
  wait "$tracer" || echo "exit status $?"
}

part_line() {
  local seen pid locks held
  # Without the locks the line says so; with them, it names the board's
  # file. Neither carries the machine id itself.
  for locks in without with; do
    begin "the line names this host, machine, boot, namespace and process ($locks the locks); 0644 under umask 077"
    new_case
    held=-
    if [ $locks = with ]; then
      held=$(board_file)
      seen=$(umask 077 && line_of KSWITCH_UNUSED=1)
    else
      seen=$(umask 077 && line_of "LD_PRELOAD=$SHIM")
    fi
    pid=$(sed -n 's/.* pid=\([0-9]*\) .*/\1/p' <<<"$seen")
    [ "$(head -1 <<<"$seen")" = 644 ] || bad "the lock file's mode: $(head -1 <<<"$seen")"
    [[ $(sed -n 2p <<<"$seen") =~ ^kswitch-lock\ host=$HOST\ app-machine=$APP_MACHINE\ boot=$BOOT\ pidns=$PIDNS\ pid=[1-9][0-9]*\ started=[0-9]+\ made=[0-9]+\ token=[0-9a-f]{16}\ locked=$held$ ]] ||
      bad "the line: $(sed -n 2p <<<"$seen")"
    [ "$MACHINE" != - ] && grep -q "$MACHINE" <<<"$seen" && bad "the line carries the machine id"
    [ "$(wc -l <<<"$seen")" = 2 ] || bad "the run: $(tail -n +3 <<<"$seen" | tr '\n' '|')"
    left_nothing
    [ -n "$pid" ] || bad "no process id in the line"
    end
  done

  unshare -u true 2>/dev/null || skip_all "cannot make a UTS namespace here (unshare -u needs root)"
  local name
  for name in "" " " "two words"; do
    begin "a host named '$name': the exchange lands, its lock file names the id derived from the machine id"
    [ "$MACHINE" = - ] && bad "setup: this machine has no machine id"
    new_case
    seen=$(line_of "LD_PRELOAD=$SHIM" unshare -u python3 -c 'import os, socket, sys; socket.sethostname(sys.argv[1]); os.execvp(sys.argv[2], sys.argv[2:])' "$name")
    [[ $(sed -n 2p <<<"$seen") == "kswitch-lock host=$APP_MACHINE app-machine=$APP_MACHINE "* ]] ||
      bad "the line: $(sed -n 2p <<<"$seen")"
    [ "$(wc -l <<<"$seen")" = 2 ] || bad "the run: $(tail -n +3 <<<"$seen" | tr '\n' '|')"
    landed_alone
    end
  done
}

declare -F "part_$part" >/dev/null || { echo "dot_lock.sh: no part named $part (one of $parts)"; exit 2; }
"part_$part"
finish
