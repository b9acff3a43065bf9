#!/usr/bin/env bash
# Fault tests of the save, on Linux, with real faults instead of mocks:
#  - failing system calls injected with strace (write, fsync, fchmod, close,
#    rename, the open that creates the temporary file), a file-size limit, a
#    descriptor limit, an unprivileged user in a directory it may not write,
#    a full file system and a busy mount point;
#  - SIGKILL at every system call of an exchange in turn, and at random
#    moments, after which kirwel.dat must hold the old or the new contents
#    and the next runs must work despite any leftover temporary file;
#  - names that are no usable kirwel.dat (directory, dangling link, FIFO,
#    unreadable file), which must be reported as missing and left alone.
# Prints one PASS/FAIL line per case and exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
ROOT=$PWD
BUILD=$ROOT/build-faults
STARTED=$(date +%s%N)
umask 022
export LC_ALL=C
# Descriptor numbers matter to the descriptor-limit case: 0 to 2 open, no
# stray ones from whoever started this script.
exec </dev/null
for fd in "/proc/$$/fd/"*; do
  fd=${fd##*/}
  if [ "$fd" -gt 2 ] && [ "$fd" -lt 255 ]; then eval "exec $fd>&-"; fi
done

# ---------------------------------------------------------------- packages
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
command -v strace >/dev/null || need+=(strace)
command -v setpriv >/dev/null || need+=(util-linux)
. ci/install-missing.sh
install_missing "${need[@]}" || {
  echo "faults: FAIL: cannot install ${need[*]}"
  exit 1
}

# ------------------------------------------------------------------- build
echo "faults: building kswitch in build-faults/"
mkdir -p "$BUILD"
if ! { cmake -S . -B "$BUILD" -DBUILD_TESTING=OFF -DKSWITCH_WERROR=ON &&
  cmake --build "$BUILD" -j 4 --target kswitch; } >"$BUILD/faults-build.log" 2>&1; then
  cat "$BUILD/faults-build.log"
  echo "faults: FAIL: build failed"
  exit 1
fi

# Everything happens below one scratch directory that the unprivileged user
# can traverse; the tool is copied there so that it can run it as well.
WORK=$(mktemp -d /tmp/kswitch-faults.XXXXXX)
chmod 755 "$WORK"
MOUNTS=()
cleanup() {
  local m
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null; done
  if [ -n "${KEEP:-}" ]; then echo "faults: kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
BIN=$WORK/kswitch
cp "$BUILD/kswitch" "$BIN" && chmod 755 "$BIN"

NOBODY=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)

# ------------------------------------------------------------- reporting
PASSED=0 FAILED=0 SKIPPED=0
FAILS=()
ERRS=()
begin() { CASE=$1; ERRS=(); }
bad() { ERRS+=("$*"); }
skip() {
  SKIPPED=$((SKIPPED + 1))
  printf 'SKIP  %s: %s\n' "$1" "$2"
}
end() {
  if [ ${#ERRS[@]} -eq 0 ]; then
    PASSED=$((PASSED + 1))
    printf 'PASS  %s\n' "$CASE"
  else
    FAILED=$((FAILED + 1))
    FAILS+=("$CASE")
    printf 'FAIL  %s\n' "$CASE"
    printf '        %s\n' "${ERRS[@]}"
  fi
}

# ---------------------------------------------------------------- fixtures
BANNER='KIRWEL Switch V2.0 for Torvel 7.0'
printf '%s\nSwitching 1 with 0\nCannot write kirwel.dat\n' "$BANNER" >"$WORK/expect.cannot-write"
printf '%s\nCannot find kirwel.dat\n' "$BANNER" >"$WORK/expect.cannot-find"

# O: the old board, random bytes; N: the board after exchanging menus 0 and 1.
# R_x: the report of x; X_x: the output of an exchange on x.
O=$WORK/old.dat N=$WORK/new.dat
head -c 86400 /dev/urandom >"$O"
scratch=$WORK/scratch && mkdir "$scratch" && cp "$O" "$scratch/kirwel.dat"
(cd "$scratch" && "$BIN") >"$WORK/R_O" 2>&1
(cd "$scratch" && "$BIN" /fm=0 /tm=1) >"$WORK/X_O" 2>&1
cp "$scratch/kirwel.dat" "$N"
(cd "$scratch" && "$BIN") >"$WORK/R_N" 2>&1
(cd "$scratch" && "$BIN" /fm=0 /tm=1) >"$WORK/X_N" 2>&1
begin "setup: an exchange on the random board saves, and a second one restores it"
cmp -s "$O" "$N" && bad "the exchange did not change the file"
cmp -s "$O" "$scratch/kirwel.dat" || bad "two exchanges did not give back the old file"
[ "$(head -c 34 "$WORK/R_O")" = "$BANNER" ] || bad "report does not start with the banner"
[ "$(wc -l <"$WORK/R_O")" -ge 4545 ] || bad "report has fewer than 4545 lines"
ls -A "$scratch" | grep -q '^\.kirwel\.dat\.' && bad "a successful save left a temporary file"
end

new_case() { # [board] -- C: the case's own directory; B: the board in it, holding O
  C=$(mktemp -d "$WORK/case.XXXXXX")
  chmod 755 "$C"
  B=$C/board
  mkdir "$B"
  cp "${1:-$O}" "$B/kirwel.dat"
}

# Every entry below a directory with its type, mode, owner, size, times,
# inode and link target, then a checksum of every regular file. With
# "entries", the directory's own line is left out: a save that made and
# removed its temporary file changes the directory's times and nothing else.
snapshot() {
  local depth=0
  [ "${2:-}" = entries ] && depth=1
  (cd "$1" && find . -mindepth $depth -printf '%p %y %m %U:%G %s %T@ %C@ %i %l\n' | sort &&
    find . -type f -exec cksum {} + | sort)
}

temps_in() { ls -A "$1" | grep -c '^\.kirwel\.dat\.'; }

# A save that failed: the exact three lines (nothing else, on either
# stream), status 1, the old file untouched down to its inode and times,
# and nothing else in the directory, no temporary file above all.
check_failed_save() { # dir-with-out, status, snapshot-before [old board]
  cmp -s "$1/out" "$WORK/expect.cannot-write" || bad "output: $(head -c 300 "$1/out" | cat -v | tr '\n' '|')"
  [ "$2" = 1 ] || bad "exit status $2, expected 1"
  cmp -s "$1/board/kirwel.dat" "${4:-$O}" || bad "kirwel.dat no longer holds the old bytes"
  [ "$(temps_in "$1/board")" = 0 ] || bad "temporary file left: $(ls -A "$1/board" | grep '^\.kirwel' | tr '\n' ' ')"
  [ "$(snapshot "$1/board" entries)" = "$3" ] || bad "directory changed: $(diff <(echo "$3") <(snapshot "$1/board" entries) | grep '^[<>]' | head -4 | tr '\n' '|')"
}

# ------------------------------------------------------- can we inject?
INJECT=1
if ! strace -f -qq -o /dev/null true >/dev/null 2>"$WORK/strace.err"; then
  INJECT=0
  why="strace cannot trace here ($(head -1 "$WORK/strace.err")); ptrace is not permitted"
elif strace -f -qq -o /dev/null -e trace=uname -e inject=uname:error=ENOSYS uname >/dev/null 2>&1; then
  INJECT=0
  why="strace runs, but an injected uname error did not reach the program"
fi
begin "environment: strace can trace and inject faults"
[ $INJECT = 1 ] || bad "$why: every injected fault case FAILS, it is not skipped"
end

# Baseline trace of a good exchange: which call numbers the save's calls
# have, so that each fault hits the temporary file's call and nothing else.
new_case
(cd "$B" && strace -f -qq -o "$C/trace" "$BIN" /fm=0 /tm=1) >"$C/out" 2>&1
# One line per call: index, name, ordinal among calls of that name, call.
sed -E 's/^[0-9]+ +//' "$C/trace" 2>/dev/null | awk '
  /^(\+\+\+|---)/ { next }
  match($0, /^[a-z_0-9]+\(/) { name = substr($0, 1, RLENGTH - 1); n[name]++; print NR, name, n[name], $0 }
' >"$WORK/calls"
CALLS=$WORK/calls
# The temporary file is created relative to the directory's descriptor, so
# its name may stand without a directory before it.
TEMP_LINE=$(awk '$2 == "openat" && /["\/]\.kirwel\.dat\.[^"\/]*"/ && /O_CREAT/ { print $1; exit }' "$CALLS")
TEMP_OPEN=$(awk -v l="$TEMP_LINE" '$1 == l { print $3 }' "$CALLS")
TEMP_FD=$(awk -v l="$TEMP_LINE" '$1 == l { print $NF }' "$CALLS")
# The temporary file's calls run from its open to its close.
in_temp() { awk -v l="$TEMP_LINE" -v fd="$TEMP_FD" -v nm="$1" '
  $1 > l && $2 == "close" && $4 == "close(" fd ")" { exit }
  $1 > l && $2 == nm && index($4, nm "(" fd ",") == 1 || $1 > l && $2 == nm && $4 == nm "(" fd ")" { print $3 }' "$CALLS"; }
TEMP_WRITES=$(in_temp write | tr '\n' ' ')
TEMP_FSYNC=$(in_temp fsync | head -1)
TEMP_FCHMOD=$(in_temp fchmod | head -1)
TEMP_CLOSE=$(awk -v l="$TEMP_LINE" -v fd="$TEMP_FD" '$1 > l && $2 == "close" && $4 == "close(" fd ")" { print $3; exit }' "$CALLS")
RENAME=$(awk '$2 ~ /^rename(at2?)?$/ { print $2 " " $3; exit }' "$CALLS")
RENAME_CALL=${RENAME% *} RENAME_N=${RENAME#* }
[ -n "$RENAME" ] || RENAME_CALL=rename
begin "baseline: the save's calls are found in the trace of a good exchange"
cmp -s "$C/out" "$WORK/X_O" || bad "the traced exchange printed something else"
cmp -s "$B/kirwel.dat" "$N" || bad "the traced exchange did not save"
[ -n "$TEMP_OPEN" ] && [ -n "$TEMP_FD" ] || bad "no openat with O_CREAT of .kirwel.dat.XXXXXX"
[ -n "${TEMP_WRITES// /}" ] || bad "no write to the temporary file"
[ -n "$TEMP_FSYNC" ] || bad "no fsync of the temporary file"
[ -n "$TEMP_FCHMOD" ] || bad "no fchmod of the temporary file"
[ -n "$TEMP_CLOSE" ] || bad "no close of the temporary file"
[ -n "$RENAME" ] || bad "no rename, renameat or renameat2"
end
echo "        save: openat #$TEMP_OPEN -> fd $TEMP_FD; write #$TEMP_WRITES; fchmod #$TEMP_FCHMOD;" \
  "fsync #$TEMP_FSYNC; close #$TEMP_CLOSE; $RENAME_CALL #$RENAME_N"

# ------------------------------------------------ 1. failed saves, injected
# inject_case NAME SYSCALL ORDINAL ERRNO TRACE-PATTERN [OLD-BOARD]
inject_case() {
  begin "$1"
  if [ $INJECT = 0 ] || [ -z "$3" ]; then
    bad "not run: no injection possible or the call was not found"
    end
    return
  fi
  new_case "${6:-$O}"
  local before rc
  before=$(snapshot "$B" entries)
  (cd "$B" && strace -f -qq -o "$C/trace" -e trace="$2" -e inject="$2:error=$4:when=$3" "$BIN" /fm=0 /tm=1) >"$C/out" 2>&1
  rc=$?
  # The fault must have hit the intended call, or the case proves nothing.
  sed -E 's/^[0-9]+ +//' "$C/trace" | grep -Eq "^$5.* = -1 $4 .*\(INJECTED\)" ||
    bad "the injected $4 did not hit $5: $(grep INJECTED "$C/trace" | head -1 | cut -c1-80)"
  check_failed_save "$C" "$rc" "$before" "${6:-$O}"
  end
}
n=0
[ -n "${TEMP_WRITES// /}" ] || inject_case "write: ENOSPC on the temporary file's writes" write "" ENOSPC write
for w in $TEMP_WRITES; do
  n=$((n + 1))
  inject_case "write: ENOSPC on write $n to the temporary file (write #$w)" write "$w" ENOSPC "write\($TEMP_FD, "
done
inject_case "write: EIO on the first write to the temporary file" write "${TEMP_WRITES%% *}" EIO "write\($TEMP_FD, "
inject_case "fsync: EIO on the temporary file's flush" fsync "$TEMP_FSYNC" EIO "fsync\($TEMP_FD\)"
inject_case "fchmod: EPERM on the temporary file's permission bits" fchmod "$TEMP_FCHMOD" EPERM "fchmod\($TEMP_FD, "
inject_case "close: EIO on closing the temporary file" close "$TEMP_CLOSE" EIO "close\($TEMP_FD\)"
inject_case "$RENAME_CALL: EXDEV" "$RENAME_CALL" "$RENAME_N" EXDEV "$RENAME_CALL\("
inject_case "$RENAME_CALL: EACCES" "$RENAME_CALL" "$RENAME_N" EACCES "$RENAME_CALL\("
inject_case "openat of the temporary file: EACCES" openat "$TEMP_OPEN" EACCES 'openat\(.*["/]\.kirwel\.dat\.'
inject_case "openat of the temporary file: EMFILE" openat "$TEMP_OPEN" EMFILE 'openat\(.*["/]\.kirwel\.dat\.'
inject_case "openat of the temporary file: ENOSPC" openat "$TEMP_OPEN" ENOSPC 'openat\(.*["/]\.kirwel\.dat\.'
# A longer board keeps what follows its first 86,400 bytes: that tail is
# copied in further writes right after the image's.
LONG=$WORK/long.dat
cat "$O" "$O" "$O" >"$LONG"
last=${TEMP_WRITES% }
last=${last##* }
inject_case "write: ENOSPC on copying the tail of a 259,200-byte board (write #$((last + 2)))" \
  write "${last:+$((last + 2))}" ENOSPC "write\($TEMP_FD, .*, 65536\)" "$LONG"

# --------------------------------------------- 1. failed saves, real limits
# File-size limit (bash counts in KiB): 0 fails the first write, 8 the
# second, 40 in the middle of the libraries, 84 halfway through the last
# block (a short write, then EFBIG). The tool ignores SIGXFSZ itself, so it
# must fail the same whether its caller ignores the signal or not. Both
# streams go to a pipe, which the limit does not cover.
sigign_of() { env "$1" bash -c 'exec grep SigIgn /proc/self/status' | awk '{ print $2 }'; }
ign=$(sigign_of --ignore-signal=XFSZ) dfl=$(sigign_of --default-signal=XFSZ)
begin "file-size limit: the callers really hand SIGXFSZ over ignored / at its default"
[ $((0x$ign >> 24 & 1)) = 1 ] || bad "env --ignore-signal=XFSZ: SigIgn $ign"
[ $((0x$dfl >> 24 & 1)) = 0 ] || bad "env --default-signal=XFSZ: SigIgn $dfl"
end
limited() { # kib env-signal-option args...
  local kib=$1 sig=$2
  shift 2
  (cd "$B" && env "$sig" bash -c 'ulimit -f "$1" && shift && exec "$@"' _ "$kib" "$BIN" "$@") 2>&1 | cat >"$C/out"
  return "${PIPESTATUS[0]}"
}
for sig in --default-signal=XFSZ --ignore-signal=XFSZ; do
  for kib in 0 8 40 84; do
    begin "file-size limit ${kib} KiB (ulimit -f $kib), caller's SIGXFSZ ${sig#--}"
    new_case
    before=$(snapshot "$B" entries)
    limited "$kib" "$sig" /fm=0 /tm=1
    rc=$?
    [ $rc = 153 ] && bad "killed by SIGXFSZ"
    check_failed_save "$C" "$rc" "$before"
    end
  done
  begin "file-size limit 100 KiB, caller's SIGXFSZ ${sig#--}: room for the file, the save succeeds"
  new_case
  limited 100 "$sig" /fm=0 /tm=1
  rc=$?
  [ $rc = 0 ] || bad "exit status $rc"
  cmp -s "$C/out" "$WORK/X_O" || bad "output differs from a normal exchange"
  cmp -s "$B/kirwel.dat" "$N" || bad "not saved"
  end
done

# Descriptors: the current directory and the board's file take one each,
# then the temporary file needs a third. With room for one only, the board
# cannot be opened: no board, nothing touched. With room for two, the
# temporary file cannot be made: a failed save.
begin "descriptor limit 4 (ulimit -n 4): the board's file cannot be opened, it counts as not found"
new_case
before=$(snapshot "$B")
(cd "$B" && bash -c 'ulimit -n 4 && exec "$@"' _ "$BIN" /fm=0 /tm=1) >"$C/out" 2>&1
rc=$?
[ $rc = 0 ] || bad "exit status $rc, expected 0"
cmp -s "$C/out" "$WORK/expect.cannot-find" || bad "output: $(head -c 300 "$C/out" | cat -v | tr '\n' '|')"
[ "$(snapshot "$B")" = "$before" ] || bad "directory changed"
end
begin "descriptor limit 5 (ulimit -n 5): no descriptor left for the temporary file"
new_case
before=$(snapshot "$B" entries)
(cd "$B" && bash -c 'ulimit -n 5 && exec "$@"' _ "$BIN" /fm=0 /tm=1) >"$C/out" 2>&1
check_failed_save "$C" $? "$before"
end

# An unprivileged user: first check that it can save where it may.
begin "unprivileged user: saves in a directory and file of its own (control)"
new_case
chown -R nobody:nogroup "$B"
(cd "$B" && "${NOBODY[@]}" "$BIN" /fm=0 /tm=1) >"$C/out" 2>&1
rc=$?
[ "$(cd "$B" && "${NOBODY[@]}" id -u)" = 65534 ] || bad "setpriv did not switch to nobody"
[ $rc = 0 ] || bad "exit status $rc"
cmp -s "$C/out" "$WORK/X_O" || bad "output differs from a normal exchange"
cmp -s "$B/kirwel.dat" "$N" || bad "not saved"
[ "$(stat -c %U:%G "$B/kirwel.dat")" = nobody:nogroup ] || bad "saved file not owned by nobody"
end
begin "unprivileged user: directory it may not write (the temporary file cannot be created)"
new_case
chown nobody:nogroup "$B/kirwel.dat"
before=$(snapshot "$B" entries)
(cd "$B" && "${NOBODY[@]}" "$BIN" /fm=0 /tm=1) >"$C/out" 2>&1
check_failed_save "$C" $? "$before"
end
begin "unprivileged user: kirwel.dat it may not write, in a directory it may write"
new_case
chown nobody:nogroup "$B"
before=$(snapshot "$B" entries)
(cd "$B" && "${NOBODY[@]}" "$BIN" /fm=0 /tm=1) >"$C/out" 2>&1
check_failed_save "$C" $? "$before"
end

# A full file system: a tmpfs with room for the old file but not for a
# second copy. And kirwel.dat as a mount point, which rename may not replace.
begin "full file system: 128 KiB tmpfs, the temporary file runs out of room (ENOSPC)"
new_case
if mount -t tmpfs -o size=128k,mode=755 kswitch-faults "$B" 2>"$C/mount.err"; then
  MOUNTS+=("$B")
  cp "$O" "$B/kirwel.dat"
  before=$(snapshot "$B" entries)
  (cd "$B" && "$BIN" /fm=0 /tm=1) >"$C/out" 2>&1
  check_failed_save "$C" $? "$before"
  umount "$B"
  end
else
  skip "$CASE" "cannot mount a tmpfs here: $(head -1 "$C/mount.err")"
fi
begin "busy target: kirwel.dat is a bind mount, the rename gets EBUSY"
new_case
cp "$O" "$C/source.dat"
if mount --bind "$C/source.dat" "$B/kirwel.dat" 2>"$C/mount.err"; then
  MOUNTS+=("$B/kirwel.dat")
  before=$(snapshot "$B" entries)
  (cd "$B" && "$BIN" /fm=0 /tm=1) >"$C/out" 2>&1
  check_failed_save "$C" $? "$before"
  umount "$B/kirwel.dat"
  cmp -s "$C/source.dat" "$O" || bad "the mounted file changed"
  end
else
  skip "$CASE" "cannot bind-mount here: $(head -1 "$C/mount.err")"
fi

begin "closed standard output: the temporary file may get descriptor 1, the save is still exact"
new_case
(cd "$B" && "$BIN" /fm=0 /tm=1 >&-) 2>"$C/err"
cmp -s "$B/kirwel.dat" "$N" || bad "kirwel.dat is not the new contents"
[ "$(temps_in "$B")" = 0 ] || bad "temporary file left"
[ -s "$C/err" ] && bad "wrote on standard error"
end

# --------------------------------------------------------- 2. crashes
# After a kill: kirwel.dat holds O or N, never anything else; a leftover
# temporary file is allowed. Then a report and an exchange must work as on
# a clean directory and leave no further temporary file.
check_after_kill() { # sets STATE to old/new and LEFT to the leftovers
  local now other
  if cmp -s "$B/kirwel.dat" "$O"; then
    STATE=old now=O other=N
  elif cmp -s "$B/kirwel.dat" "$N"; then
    STATE=new now=N other=O
  else
    STATE=broken
    bad "$1: kirwel.dat is neither the old nor the new contents ($(stat -c %s "$B/kirwel.dat" 2>&1))"
    return
  fi
  LEFT=$(temps_in "$B")
  (cd "$B" && "$BIN") >"$C/next.out" 2>&1 || bad "$1: report after the kill failed"
  cmp -s "$C/next.out" "$WORK/R_$now" || bad "$1: report after the kill differs"
  (cd "$B" && "$BIN" /fm=0 /tm=1) >"$C/next.out" 2>&1 || bad "$1: exchange after the kill failed"
  cmp -s "$C/next.out" "$WORK/X_$now" || bad "$1: exchange after the kill printed something else"
  cmp -s "$B/kirwel.dat" "${!other}" || bad "$1: exchange after the kill did not save"
  [ "$(temps_in "$B")" = "$LEFT" ] || bad "$1: exchange after the kill left a temporary file"
}

declare -A seen=()
begin "SIGKILL at each system call of an exchange in turn (strace signal injection)"
if [ $INJECT = 0 ]; then
  bad "not run: no injection possible"
else
  kills=0 olds=0 news=0 lefts=0
  while read -r _ name ordinal _; do
    [ "$name" = execve ] && continue
    new_case
    # The shell that waits for a killed job reports it on its standard
    # error; "exit" keeps that shell the subshell, whose stderr is dropped.
    (cd "$B" && strace -f -qq -o "$C/trace" -e trace="$name" -e inject="$name:signal=SIGKILL:when=$ordinal" "$BIN" /fm=0 /tm=1 </dev/null
      exit $?) >/dev/null 2>&1
    rc=$?
    tail -1 "$C/trace" | grep -q 'killed by SIGKILL' || bad "$name #$ordinal: not killed (status $rc)"
    kills=$((kills + 1))
    check_after_kill "$name #$ordinal"
    case $STATE in old) olds=$((olds + 1)) ;; new) news=$((news + 1)) ;; esac
    [ "${LEFT:-0}" -gt 0 ] && lefts=$((lefts + 1)) && seen[$name]=1
    rm -rf "$C"
  done <"$CALLS"
  [ $olds -gt 0 ] && [ $news -gt 0 ] || bad "kills never found both old and new contents: the loop missed the save"
  [ $lefts -gt 0 ] || bad "no kill ever left a temporary file: the loop missed the save"
fi
end
[ $INJECT = 1 ] && echo "        $kills kill points: old file after $olds, new file after $news;" \
  "temporary file left after $lefts (at $(printf '%s\n' "${!seen[@]}" | sort | tr '\n' ' '))"

begin "SIGKILL at random moments: 400 exchanges killed after 0 to 5 ms"
RANDOM=4242
runs=400 olds=0 news=0 finished=0 lefts=0
for ((i = 0; i < runs; i++)); do
  new_case
  delay=$(printf '0.%06d' $(((RANDOM * 32768 + RANDOM) % 5000 + 1)))
  (cd "$B" && timeout -s KILL "$delay" "$BIN" /fm=0 /tm=1
    exit $?) >/dev/null 2>&1
  rc=$?
  if [ $rc != 137 ] && [ $rc != 0 ]; then bad "run $i: exit status $rc"; fi
  [ $rc = 0 ] && finished=$((finished + 1))
  check_after_kill "run $i (killed after ${delay}s)"
  [ $rc = 0 ] && [ "$STATE" != new ] && bad "run $i: finished but did not save"
  [ $rc = 137 ] && case $STATE in old) olds=$((olds + 1)) ;; new) news=$((news + 1)) ;; esac
  [ "${LEFT:-0}" -gt 0 ] && lefts=$((lefts + 1))
  rm -rf "$C"
done
end
echo "        $runs runs: killed with the old file $olds, killed with the new file $news," \
  "finished $finished; temporary file left after $lefts"

# ---------------------------------------------------------- 3. bad input
# A kirwel.dat that is no readable regular file counts as missing: the
# banner and "Cannot find kirwel.dat", status 0, and nothing in the
# directory changes, not even its times, for a report and an exchange alike.
# bad_input NAME SETUP-FUNCTION [RUNNER...]
bad_input() {
  local name=$1 setup=$2 args rc before
  shift 2
  for args in "" "/fm=0 /tm=1"; do
    begin "bad input: $name, ${args:-report only}"
    C=$(mktemp -d "$WORK/case.XXXXXX")
    chmod 755 "$C"
    B=$C/board
    mkdir "$B"
    $setup
    before=$(snapshot "$B")
    # shellcheck disable=SC2086
    (cd "$B" && timeout 10 "$@" "$BIN" $args 7<&-) >"$C/out" 2>&1
    rc=$?
    [ $rc = 124 ] && bad "hung (killed after 10 s)"
    [ $rc = 0 ] || bad "exit status $rc"
    cmp -s "$C/out" "$WORK/expect.cannot-find" || bad "output: $(head -c 300 "$C/out" | cat -v | tr '\n' '|')"
    [ "$(snapshot "$B")" = "$before" ] || bad "directory changed: $(diff <(echo "$before") <(snapshot "$B") | grep '^[<>]' | head -4 | tr '\n' '|')"
    $setup check
    end
  done
}
as_directory() { [ "${1:-}" = check ] || { mkdir "$B/kirwel.dat" && cp "$O" "$B/kirwel.dat/inside"; }; }
as_dangling_link() {
  if [ "${1:-}" = check ]; then
    [ -e "$B/missing.dat" ] && bad "the link's target was created"
  else
    ln -s missing.dat "$B/kirwel.dat"
  fi
}
as_device_link() { [ "${1:-}" = check ] || ln -s /dev/zero "$B/kirwel.dat"; }
as_fifo() { [ "${1:-}" = check ] || mkfifo "$B/kirwel.dat"; }
# With the FIFO held open for reading and writing by this script, an open of
# it never blocks, so anything written into it stays there to be found.
as_held_fifo() {
  if [ "${1:-}" = check ]; then
    local got
    got=$(timeout 5 dd if=/dev/fd/7 iflag=nonblock bs=65536 count=2 status=none 2>/dev/null | wc -c)
    [ "$got" = 0 ] && [ -n "$got" ] || bad "$got bytes were written into the FIFO"
    exec 7<&-
  else
    mkfifo "$B/kirwel.dat"
    exec 7<>"$B/kirwel.dat"
  fi
}
# The directory is open to all, so that a run that went on to save could.
as_unreadable() {
  [ "${1:-}" = check ] && return
  cp "$O" "$B/kirwel.dat"
  chmod 600 "$B/kirwel.dat"
  chmod 777 "$B"
}
bad_input "kirwel.dat is a directory" as_directory
bad_input "kirwel.dat is a dangling symbolic link" as_dangling_link
bad_input "kirwel.dat is a link to a character device" as_device_link
bad_input "kirwel.dat is a FIFO with nobody at the other end" as_fifo
bad_input "kirwel.dat is a FIFO held open (nothing may be written into it)" as_held_fifo
bad_input "kirwel.dat is unreadable for the user (nobody, file 0600 root)" as_unreadable "${NOBODY[@]}"

# -------------------------------------------------- a read that fails on load
# A board that cannot be read to its end is no board: taken as zero-filled
# where the read failed, an exchange would write that back over it.
for args in "" "/fm=0 /tm=1"; do
  for block in header library; do
    begin "read: EIO on the ${block} read of the load, ${args:-report only}"
    if [ $INJECT = 1 ]; then
      new_case
      # The load reads at given offsets (pread64), block by block.
      (cd "$B" && strace -f -qq -o "$C/good" -e trace=pread64 "$BIN") >/dev/null 2>&1
      n=$(grep -nE '^([0-9]+ +)?pread64\([0-9]+, .*, 8004, 0\) += 8004' "$C/good" | head -1 | cut -d: -f1)
      if [ -z "$n" ]; then
        bad "the load's first read was not found in the trace"
      else
        [ $block = library ] && n=$((n + 1))
        before=$(snapshot "$B")
        # shellcheck disable=SC2086
        (cd "$B" && strace -f -qq -o "$C/trace" -e trace=pread64 -e inject=pread64:error=EIO:when=$n "$BIN" $args) >"$C/out" 2>&1
        rc=$?
        grep -q 'INJECTED' "$C/trace" || bad "the injected EIO did not hit a read"
        [ $rc = 0 ] || bad "exit status $rc"
        cmp -s "$C/out" "$WORK/expect.cannot-find" || bad "output: $(head -c 300 "$C/out" | cat -v | tr '\n' '|')"
        [ "$(snapshot "$B")" = "$before" ] || bad "directory changed"
      fi
    else
      bad "not run: no injection possible"
    fi
    end
  done
done

# ------------------------------------------------------------- summary
ELAPSED=$((($(date +%s%N) - STARTED) / 1000000))
echo
printf 'faults: wall time %d.%03d s\n' $((ELAPSED / 1000)) $((ELAPSED % 1000))
[ "$FAILED" -gt 0 ] && printf 'faults: failed case: %s\n' "${FAILS[@]}"
printf 'faults: %d passed, %d failed, %d skipped\n' "$PASSED" "$FAILED" "$SKIPPED"
[ "$FAILED" -eq 0 ]
