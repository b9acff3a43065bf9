#!/usr/bin/env bash
# The save under real faults, no mocks: faults.sh PART, where PART is
#   injected   failing calls injected with strace into the save (write,
#              fsync, fchmod, close, rename, the open that creates the
#              temporary file, the copy of a long board's tail) and into the
#              load (a read error is no board)
#   killed-at-each-call, killed-at-random
#              SIGKILL at every system call of an exchange in turn, up to
#              its output's last write (strace), or at random moments:
#              kirwel.dat holds the old or the new
#              contents, and the next runs work despite any leftover
#              temporary file
#   mounts     a full file system and a busy mount point
# The faults that need no tracer or mount (a file-size, address-space or
# descriptor limit, another user, names that are no board, a closed
# standard output) are rows of the black-box suite.
# A failed save must print exactly the three lines, say why on standard
# error (the system's reason for the call that failed), end with status 1
# and leave the directory as it was, down to inodes and times, but for the
# lock file of the turn that every exchange leaves.
. "$(dirname "$0")/harness.sh"
part=${1:?usage: faults.sh injected|killed-at-each-call|killed-at-random|mounts}
umask 022
# 0 to 2 open, no stray ones inherited from whoever started the check: the
# tool's runs, traced or not, see the same descriptors each time.
exec </dev/null
for fd in "/proc/$$/fd/"*; do
  fd=${fd##*/}
  if [ "$fd" -gt 2 ] && [ "$fd" -lt 255 ]; then eval "exec $fd>&-"; fi
done

[ -n "$KSWITCH_EMULATOR" ] && skip_all "the fault checks trace and kill the native tool itself"
# The tool runs from a copy in the check's scratch directory.
WORK=$(scratch) || exit 1
BIN=$WORK/kswitch
cp "$KSWITCH" "$BIN" && chmod 755 "$BIN"
is_root() { [ "$(id -u)" = 0 ]; }

cannot_write 0 1 >"$WORK/expect.cannot-write"
cannot_find >"$WORK/expect.cannot-find"

# O: the old board, random bytes; N: the board after exchanging menus 0 and 1.
# R_x: the report of x; X_x: the output of an exchange on x.
O=$WORK/old.dat N=$WORK/new.dat
head -c "$board_size" /dev/urandom >"$O"
board=$WORK/scratch && mkdir "$board" && cp "$O" "$board/kirwel.dat"
(cd "$board" && "$BIN") >"$WORK/R_O" 2>&1
(cd "$board" && "$BIN" /fm=0 /tm=1) >"$WORK/X_O" 2>&1
cp "$board/kirwel.dat" "$N"
(cd "$board" && "$BIN") >"$WORK/R_N" 2>&1
(cd "$board" && "$BIN" /fm=0 /tm=1) >"$WORK/X_N" 2>&1
if cmp -s "$O" "$N" || ! cmp -s "$O" "$board/kirwel.dat"; then
  bad "setup: an exchange on a random board did not save, or a second one did not restore it"
  finish
fi

new_case() { # [board] -- C: the case's own directory; B: the board in it, holding O
  C=$(mktemp -d "$WORK/case.XXXXXX")
  chmod 755 "$C"
  B=$C/board
  mkdir "$B"
  cp "${1:-$O}" "$B/kirwel.dat"
}

# The directory's entries but the lock file of the turn, which both
# systems' exchanges lock and which stays beside the board once an exchange
# has taken its turn there.
entries() { snapshot "$1" entries | grep -v '\./kirwel\.dat\.lck\( \|$\)'; }

# A save that failed: the exact three lines on standard output; on standard
# error the size of a board of another size, once the exchange has let go
# of it, and then one line that ends with the system's reason for the call
# that failed; status 1, the old file untouched down to its inode and
# times, and nothing else in the directory, no temporary file above all.
check_failed_save() { # dir-with-out-and-err, status, entries-before, errno [old board]
  local why size reason=$1/err
  why=$(strerror "$4")
  size=$(stat -c %s "${5:-$O}")
  cmp -s "$1/out" "$WORK/expect.cannot-write" || bad "output: $(head -c 300 "$1/out" | cat -v | tr '\n' '|')"
  if [ "$size" != 86400 ]; then
    # shellcheck disable=SC2059
    [ "$(head -1 "$1/err")" = "$(printf "%s$message_board_long" "$message_prefix" "$size")" ] ||
      bad "standard error does not start with the board's size: $(head -c 300 "$1/err" | cat -v | tr '\n' '|')"
    tail -n +2 "$1/err" >"$1/reason"
    reason=$1/reason
  fi
  [ "$(wc -l <"$reason")" = 1 ] && [[ $(cat "$reason") == "$message_prefix"kirwel.dat*": $why" ]] ||
    bad "standard error does not say \"$why\": $(head -c 300 "$1/err" | cat -v | tr '\n' '|')"
  [ "$2" = 1 ] || bad "exit status $2, expected 1"
  cmp -s "$1/board/kirwel.dat" "${5:-$O}" || bad "kirwel.dat no longer holds the old bytes"
  [ "$(temps_in "$1/board")" = 0 ] || bad "temporary file left: $(ls -A "$1/board" | grep '^\.kirwel' | tr '\n' ' ')"
  [ "$(entries "$1/board")" = "$3" ] || bad "directory changed: $(diff <(echo "$3") <(entries "$1/board") | grep '^[<>]' | head -4 | tr '\n' '|')"
}

# ------------------------------------------------------- tracing the save

# Baseline trace of a good exchange: which call numbers the save's calls
# have, so that each fault hits the temporary file's call and nothing else.
trace_baseline() {
  new_case
  (cd "$B" && strace -f -qq -o "$C/trace" "$BIN" /fm=0 /tm=1) >"$C/out" 2>&1
  # One line per call: index, name, ordinal among calls of that name, call.
  sed -E 's/^[0-9]+ +//' "$C/trace" 2>/dev/null | awk '
    /^(\+\+\+|---)/ { next }
    match($0, /^[a-z_0-9]+\(/) { name = substr($0, 1, RLENGTH - 1); n[name]++; print NR, name, n[name], $0 }
  ' >"$WORK/calls"
  CALLS=$WORK/calls
  # The temporary file may be named relative to its directory's descriptor,
  # with no directory before its name.
  TEMP_LINE=$(awk '$2 == "openat" && /["\/]\.kirwel\.dat\.kswitch-[^"\/]*"/ && /O_CREAT/ { print $1; exit }' "$CALLS")
  TEMP_OPEN=$(awk -v l="$TEMP_LINE" '$1 == l { print $3 }' "$CALLS")
  TEMP_FD=$(awk -v l="$TEMP_LINE" '$1 == l { print $NF }' "$CALLS")
  TEMP_WRITES=$(in_temp write | tr '\n' ' ')
  TEMP_FSYNC=$(in_temp fsync | head -1)
  TEMP_FCHMOD=$(in_temp fchmod | head -1)
  TEMP_CLOSE=$(awk -v l="$TEMP_LINE" -v fd="$TEMP_FD" '$1 > l && $2 == "close" && $4 == "close(" fd ")" { print $3; exit }' "$CALLS")
  # The last call of the tool's own is the last write of its output; what
  # follows is the runtime's as the process exits.
  OUTPUT_LINE=$(awk '$2 == "write" && $4 == "write(1," { l = $1 } END { print l }' "$CALLS")
  RENAME=$(awk '$2 ~ /^rename(at2?)?$/ { print $2 " " $3; exit }' "$CALLS")
  RENAME_LINE=$(awk '$2 ~ /^rename(at2?)?$/ { print $1; exit }' "$CALLS")
  RENAME_CALL=${RENAME% *} RENAME_N=${RENAME#* }
  [ -n "$RENAME" ] || RENAME_CALL=rename
  begin "baseline: the save's calls are found in the trace of a good exchange"
  cmp -s "$C/out" "$WORK/X_O" || bad "the traced exchange printed something else"
  cmp -s "$B/kirwel.dat" "$N" || bad "the traced exchange did not save"
  [ -n "$TEMP_OPEN" ] && [ -n "$TEMP_FD" ] || bad "no openat with O_CREAT of .kirwel.dat.kswitch-XXXXXX"
  [ -n "${TEMP_WRITES// /}" ] || bad "no write to the temporary file"
  [ -n "$TEMP_FSYNC" ] || bad "no fsync of the temporary file"
  [ -n "$TEMP_FCHMOD" ] || bad "no fchmod of the temporary file"
  [ -n "$TEMP_CLOSE" ] || bad "no close of the temporary file"
  [ -n "$RENAME" ] || bad "no rename, renameat or renameat2"
  [ -n "$OUTPUT_LINE" ] || bad "no write to standard output"
  end
  echo "        save: openat #$TEMP_OPEN -> fd $TEMP_FD; write #$TEMP_WRITES; fchmod #$TEMP_FCHMOD;" \
    "fsync #$TEMP_FSYNC; close #$TEMP_CLOSE; $RENAME_CALL #$RENAME_N"
}
# The temporary file's calls run from its open to its close.
in_temp() { awk -v l="$TEMP_LINE" -v fd="$TEMP_FD" -v nm="$1" '
  $1 > l && $2 == "close" && $4 == "close(" fd ")" { exit }
  $1 > l && $2 == nm && index($4, nm "(" fd ",") == 1 || $1 > l && $2 == nm && $4 == nm "(" fd ")" { print $3 }' "$CALLS"; }

# inject_case NAME SYSCALL ORDINAL ERRNO TRACE-PATTERN [OLD-BOARD]
inject_case() {
  begin "$1"
  if [ -z "$3" ]; then
    bad "not run: the call was not found in the baseline trace"
    end
    return
  fi
  new_case "${6:-$O}"
  local before rc
  before=$(entries "$B")
  (cd "$B" && strace -f -qq -o "$C/trace" -e trace="$2" -e inject="$2:error=$4:when=$3" "$BIN" /fm=0 /tm=1) >"$C/out" 2>"$C/err"
  rc=$?
  # The fault must have hit the intended call, or the case proves nothing.
  # (Read from the file: grep -q ends at its first match, and a writer
  # still feeding it through a pipe would then fail the pipeline.)
  grep -Eq "^([0-9]+ +)?$5.* = -1 $4 .*\(INJECTED\)" "$C/trace" ||
    bad "the injected $4 did not hit $5: $(grep INJECTED "$C/trace" | head -1 | cut -c1-80)"
  check_failed_save "$C" "$rc" "$before" "$4" "${6:-$O}"
  end
}

part_injected() {
  need_strace inject
  trace_baseline
  local n=0 w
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
  inject_case "openat of the temporary file: EACCES" openat "$TEMP_OPEN" EACCES 'openat\(.*["/]\.kirwel\.dat\.kswitch-'
  inject_case "openat of the temporary file: EMFILE" openat "$TEMP_OPEN" EMFILE 'openat\(.*["/]\.kirwel\.dat\.kswitch-'
  inject_case "openat of the temporary file: ENOSPC" openat "$TEMP_OPEN" ENOSPC 'openat\(.*["/]\.kirwel\.dat\.kswitch-'
  # A longer board keeps what follows its image: that tail is
  # copied in further writes right after the image's.
  local long=$WORK/long.dat last
  cat "$O" "$O" "$O" >"$long"
  last=${TEMP_WRITES% }
  last=${last##* }
  inject_case "write: ENOSPC on copying the tail of a 259,200-byte board (write #$((last + 2)))" \
    write "${last:+$((last + 2))}" ENOSPC "write\($TEMP_FD, .*, 65536\)" "$long"

  # A board that cannot be read to its end is no board: taken as zero-filled
  # where the read failed, an exchange would write that back over it.
  local args before rc call n
  for args in "" "/fm=0 /tm=1"; do
    begin "read: EIO on the load's read, ${args:-report only}"
    new_case
    # The load reads the whole image at once, with read or at an offset
    # (pread64).
    (cd "$B" && strace -f -qq -o "$C/good" -e trace=read,pread64 "$BIN") >/dev/null 2>&1
    call=$(grep -oE "^([0-9]+ +)?(read|pread64)\([0-9]+, .*, $board_size(, 0)?\) += $board_size" "$C/good" |
      head -1 | grep -oE '(pread64|read)' | head -1)
    n=$(grep -E "^([0-9]+ +)?${call:-none}\(" "$C/good" | grep -nE ", $board_size(, 0)?\) += $board_size" | head -1 | cut -d: -f1)
    if [ -z "$n" ]; then
      bad "the load's read was not found in the trace"
    else
      # An exchange makes and removes its lock file beside the board before
      # the load, which changes the directory's times, and leaves the lock
      # file of the turn; nothing else.
      before=$(if [ -n "$args" ]; then entries "$B"; else snapshot "$B"; fi)
      # shellcheck disable=SC2086
      (cd "$B" && strace -f -qq -o "$C/trace" -e trace="$call" -e inject="$call:error=EIO:when=$n" "$BIN" $args) >"$C/out" 2>&1
      rc=$?
      grep -q 'INJECTED' "$C/trace" || bad "the injected EIO did not hit a read"
      [ $rc = 0 ] || bad "exit status $rc"
      cmp -s "$C/out" "$WORK/expect.cannot-find" || bad "output: $(head -c 300 "$C/out" | cat -v | tr '\n' '|')"
      [ "$(if [ -n "$args" ]; then entries "$B"; else snapshot "$B"; fi)" = "$before" ] || bad "directory changed"
    fi
    end
  done
}

# ------------------------------------------------------------ kills
# After a kill: kirwel.dat holds O or N, never anything else; a leftover
# temporary file is allowed. Then a report and an exchange must work as on
# a clean directory, and the exchange removes the leftover.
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
  # Holding the lock, the exchange removes what the killed run left.
  [ "$(temps_in "$B")" = 0 ] || bad "$1: a temporary file stayed after the next exchange"
}

part_killed-at-each-call() {
  need_strace inject
  trace_baseline
  local kills=0 olds=0 news=0 lefts=0 after=0 name ordinal rc
  declare -A seen=()
  begin "SIGKILL at each system call of an exchange in turn (strace signal injection)"
  # While the save runs, the banner is out (it leaves before the lock is
  # asked for) and nothing more: the "Switching" line waits until the lock
  # is let go, so that a stalled terminal never holds the board.
  printf '%s\n' "$banner" >"$WORK/expect.in-save"
  while read -r index name ordinal _; do
    [ "$name" = execve ] && continue
    # After the output's last write the board is what it will stay, and the
    # calls that follow are the runtime's as the process exits: a sanitized
    # tool's maps shadow memory there, a number of times that is not the
    # same from run to run, so a kill point counted there may never come.
    if [ "$index" -gt "$OUTPUT_LINE" ]; then
      after=$((after + 1))
      continue
    fi
    new_case
    # The shell that waits for a killed job reports it on its standard
    # error; "exit" keeps that shell the subshell, whose stderr is dropped.
    (cd "$B" && strace -f -qq -o "$C/trace" -e trace="$name" -e inject="$name:signal=SIGKILL:when=$ordinal" "$BIN" /fm=0 /tm=1 </dev/null
      exit $?) >"$C/out" 2>/dev/null
    rc=$?
    tail -1 "$C/trace" | grep -q 'killed by SIGKILL' || bad "$name #$ordinal: not killed (status $rc)"
    if [ "$index" -ge "$TEMP_LINE" ] && [ "$index" -le "$RENAME_LINE" ] && ! cmp -s "$C/out" "$WORK/expect.in-save"; then
      bad "$name #$ordinal, in the save: the output so far is not the banner alone: $(head -c 200 "$C/out" | tr '\n' '|')"
    fi
    kills=$((kills + 1))
    check_after_kill "$name #$ordinal"
    case $STATE in old) olds=$((olds + 1)) ;; new) news=$((news + 1)) ;; esac
    [ "${LEFT:-0}" -gt 0 ] && lefts=$((lefts + 1)) && seen[$name]=1
    rm -rf "$C"
  done <"$CALLS"
  [ $olds -gt 0 ] && [ $news -gt 0 ] || bad "kills never found both old and new contents: the loop missed the save"
  [ $lefts -gt 0 ] || bad "no kill ever left a temporary file: the loop missed the save"
  end
  echo "        $kills kill points: old file after $olds, new file after $news;" \
    "temporary file left after $lefts (at $(printf '%s\n' "${!seen[@]}" | sort | tr '\n' ' '));" \
    "calls after the output's last write, not tried: $after"
}

part_killed-at-random() {
  begin "SIGKILL at random moments: 400 exchanges killed after 0 to 5 ms"
  RANDOM=4242
  local runs=400 finished=0 delay i rc olds=0 news=0 lefts=0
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
}

# ------------------------------------------------------------ mounts
# A full file system: a tmpfs with room for the old file but not for a
# second copy. And kirwel.dat as a mount point, which rename may not replace.
part_mounts() {
  is_root || skip_all "mounting a tmpfs and a bind mount needs root"
  local before
  new_case
  mount -t tmpfs -o size=128k,mode=755 kswitch-faults "$B" 2>"$C/mount.err" ||
    skip_all "cannot mount a tmpfs here: $(head -1 "$C/mount.err")"
  begin "full file system: 128 KiB tmpfs, the temporary file runs out of room (ENOSPC)"
  cp "$O" "$B/kirwel.dat"
  before=$(entries "$B")
  (cd "$B" && "$BIN" /fm=0 /tm=1) >"$C/out" 2>"$C/err"
  check_failed_save "$C" $? "$before" ENOSPC
  umount "$B" || bad "cannot unmount $B"
  end

  begin "busy target: kirwel.dat is a bind mount, the rename gets EBUSY"
  new_case
  cp "$O" "$C/source.dat"
  if mount --bind "$C/source.dat" "$B/kirwel.dat" 2>"$C/mount.err"; then
    before=$(entries "$B")
    (cd "$B" && "$BIN" /fm=0 /tm=1) >"$C/out" 2>"$C/err"
    check_failed_save "$C" $? "$before" EBUSY
    umount "$B/kirwel.dat" || bad "cannot unmount $B/kirwel.dat"
    cmp -s "$C/source.dat" "$O" || bad "the mounted file changed"
  else
    bad "cannot bind-mount a file here: $(head -1 "$C/mount.err")"
  fi
  end
}

declare -F "part_$part" >/dev/null || { echo "faults.sh: no part named $part"; exit 2; }
"part_$part"
finish
