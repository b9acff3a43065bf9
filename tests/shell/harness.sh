# Sourced by every shell check under tests/. One harness for all of them:
#   check "what" command...   counts a pass when the command succeeds, else a
#                             failure with the words given
#   bad "what"                counts a failure
#   begin "case" ... end      groups what lies between into one case: "ok:"
#                             when no bad came in between, else "FAIL:" and
#                             each bad that did
#   skip_all "why"            ends the whole check as skipped (CTest sees 77)
#   scratch                   prints a fresh directory, removed at exit (d=$(scratch) || exit 1)
#   need_strace [inject]      ends the check as skipped where strace is missing
#                             or may not trace here (with inject: or where a
#                             fault it injects does not reach the program);
#                             turns off a sanitized tool's leak checker, which
#                             cannot run under a tracer
#   need_strace_of_tool       the same, and skipped under an emulator, whose
#                             own calls strace would see
#   finish                    prints "N passed, N failed" and ends the check,
#                             non-zero when anything failed
#   run_timed DIR N CMD...    runs CMD in DIR, output in DIR.outN and DIR.errN,
#                             "status milliseconds" in DIR.runN
#   menus_of FILE             the MD5 of each of the board's six menus in FILE
#   lost_exchanges FILE PAIR...  how many of the exchanges "from to" that
#                             ended well FILE does not show, against
#                             $original_menus
# and what every check knows of the tool and its board:
#   $message_NAME             each text of app/messages.hpp (messages::NAME),
#                             without its last line end: $message_cannot_find,
#                             $message_switching (a printf format), ...
#   $board_size, $header_size, $menus_at, $menu_size
#                             the file's size, the header's, where the first
#                             menu lies and how long each is, from
#                             format/layout.hpp
#   $banner, $sample          the tool's first line; the bundled sample board
#   switching FM TM           prints the line an exchange /fm=FM /tm=TM says
#   cannot_write FM TM        prints what a refused exchange /fm=FM /tm=TM says
#   cannot_find               prints what a run without a board says
#   output_lost why           prints the line on standard error of a run
#                             whose output failed for that reason
#   error_line format args... prints a line of standard error as the tool
#                             says it: "kswitch: " and $message_NAME with
#                             its values (why a save was refused, say)
#   strerror ENAME            prints the C library's words for an errno name
#   one_line file text        succeeds when the file holds that one line
#   waited_then file text     succeeds when the file holds the line an
#                             exchange says once it has waited about a
#                             second, then that one line, and nothing else
#   tool args...              runs the built tool (under its emulator, if any)
#   board [file] [name]       prints a fresh directory holding a copy of the
#                             file (the sample) named kirwel.dat (or name)
#   exchanged file args...    prints the bytes the tool leaves in file after
#                             the exchanges given, /fm=A /tm=B pairs, run on
#                             a copy
#   swap_menus in out A B     writes to out the bytes of in with menus A and
#                             B exchanged, computed here, not by the tool
#   snapshot dir [entries]    prints every entry below dir (type, mode, owner,
#                             size, times, inode, link) and every file's sum
#   temps_in dir              prints how many temporary files of a save lie
#                             in dir
#   beside_board dir          prints, one a line, what dir holds besides the
#                             board's kirwel.dat and the lock file of the
#                             turn ($turn_file), which every exchange leaves
#   wait_for_temp dir         waits up to 5 s until a save in dir has made its
#                             temporary file (it holds the lock by then)
# and, for the checks that hold a run of the tool at one of its calls, with
# a preloaded library in it or not (dot_lock.sh, signal_during_save.sh):
#   need_preload SHIM         ends the check as skipped where the library
#                             SHIM cannot be preloaded into the tool (a tool
#                             under an emulator; no such file) or strace
#                             cannot hold the tool's calls; sets $SHIM, and
#                             lets a sanitized tool load it after its runtime
#   private_tool              $WORK, a scratch directory; $BIN, a copy of the
#                             tool in it; $O, a board of random bytes
#   new_case                  $C, a fresh directory in $WORK, and $B in it, a
#                             directory holding a copy of $O as kirwel.dat
#   wait_until SECONDS test...
#                             runs the test every 10 ms until it succeeds;
#                             false when SECONDS passed first
#   start_held CALL SIDE N [words...]
#                             starts the exchange /fm=0 /tm=1 in $B (after the
#                             words, such as env LD_PRELOAD=$SHIM), its output
#                             in $C/out and $C/err, held by strace on the
#                             entry or the exit (SIDE) of its Nth CALL until
#                             let_go (at most two minutes); sets $HELD to the
#                             run's own process, and returns once the run is
#                             held there (false when it never got there, in
#                             a minute, and then lets it go)
#   let_go                    lets the held run go on, and returns once it is
#                             no longer traced
#   wait_held                 waits for the held run to end, with its status
#                             (one held run at a time in a shell)
# Every check gets the built tool in $KSWITCH (with its emulator words, if any,
# in $KSWITCH_EMULATOR) and the source tree in $KSWITCH_SOURCE_DIR.
set -uo pipefail
export LC_ALL=C

harness_passed=0
harness_failed=0

check() {
  local what=$1
  shift
  if "$@"; then
    [ -n "$harness_case" ] || harness_passed=$((harness_passed + 1))
  else
    bad "$what"
  fi
}

harness_case=
harness_case_errors=()

bad() {
  if [ -n "$harness_case" ]; then
    harness_case_errors+=("$*")
    return
  fi
  harness_failed=$((harness_failed + 1))
  echo "FAIL: $*"
}

begin() {
  harness_case=$1
  harness_case_errors=()
}

end() {
  local what=$harness_case
  harness_case=
  if [ ${#harness_case_errors[@]} -eq 0 ]; then
    harness_passed=$((harness_passed + 1))
    echo "ok:   $what"
  else
    harness_failed=$((harness_failed + 1))
    echo "FAIL: $what"
    printf '        %s\n' "${harness_case_errors[@]}"
  fi
}

skip_all() {
  echo "SKIP: $*"
  exit 77
}

# Every scratch directory lies in one made here, so that a directory made
# in a subshell, as in d=$(scratch), is removed too.
harness_root=$(mktemp -d "${TMPDIR:-/tmp}/kswitch-check.XXXXXX") || exit 1
chmod 755 "$harness_root"

harness_cleanup() {
  chmod -R u+rwx "$harness_root" 2>/dev/null
  rm -rf "$harness_root"
}
trap harness_cleanup EXIT

# Called as d=$(scratch) || exit 1: a directory that cannot be made ends the
# check, which must never go on in whatever directory "" leads to.
scratch() {
  local d
  d=$(mktemp -d "$harness_root/scratch.XXXXXX") || {
    echo "FAIL: no scratch directory could be made in $harness_root" >&2
    exit 1
  }
  chmod 755 "$d"
  echo "$d"
}

# run_timed DIR N COMMAND...: runs COMMAND in DIR, its standard output and
# error in DIR.outN and DIR.errN, and writes "status milliseconds" to
# DIR.runN.
run_timed() {
  local dir=$1 n=$2 started status
  shift 2
  started=$(date +%s%N)
  (cd "$dir" && "$@") >"$dir.out$n" 2>"$dir.err$n"
  status=$?
  echo "$status $((($(date +%s%N) - started) / 1000000))" >"$dir.run$n"
}

# menus_of FILE: the MD5 of each of the board's six menus in FILE, a line
# each, in order.
menus_of() {
  local m
  for m in 0 1 2 3 4 5; do
    tail -c +$((menus_at + menu_size * m + 1)) "$1" | head -c "$menu_size" | md5sum | cut -c1-32
  done
}

# lost_exchanges FILE PAIR...: how many of the exchanges that ended with
# status 0 ("from to" each) the board in FILE does not show, its menus
# held against $original_menus (menus_of of the board before): the fewest
# that must be left out for some order of the others to give the menus
# found, as exchanges of different pairs do not commute.
lost_exchanges() {
  local file=$1 sum m placed=()
  shift
  while read -r sum; do
    for m in 0 1 2 3 4 5; do [ "$sum" = "${original_menus[m]}" ] && placed+=("$m"); done
  done < <(menus_of "$file")
  printf '%s\n' "${placed[*]}" "$@" | awk '
    NR == 1 { for (i = 1; i <= 6; i++) final[i - 1] = $i; next }
    { n++; from[n] = $1; to[n] = $2 }
    function same(   i) { for (i = 0; i < 6; i++) if (board[i] != final[i]) return 0; return 1 }
    function try(depth,   r, t) {
      if (same() && depth > best) best = depth
      for (r = 1; r <= n; r++) {
        if (used[r]) continue
        used[r] = 1; t = board[from[r]]; board[from[r]] = board[to[r]]; board[to[r]] = t
        try(depth + 1)
        t = board[from[r]]; board[from[r]] = board[to[r]]; board[to[r]] = t; used[r] = 0
      }
    }
    END { for (i = 0; i < 6; i++) board[i] = i; best = -1; try(0); print best < 0 ? n : n - best }'
}

need_strace() {
  command -v strace >/dev/null || skip_all "no strace here (package strace)"
  local err
  err=$(strace -f -qq -o /dev/null true 2>&1 >/dev/null) || skip_all "strace cannot trace here: ${err%%$'\n'*}"
  if [ "${1:-}" = inject ] &&
    strace -f -qq -o /dev/null -e trace=uname -e inject=uname:error=ENOSYS uname >/dev/null 2>&1; then
    skip_all "strace runs, but a fault it injects does not reach the program"
  fi
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
}

need_strace_of_tool() {
  [ -z "$KSWITCH_EMULATOR" ] || skip_all "the tool runs under $KSWITCH_EMULATOR; strace would watch the emulator"
  need_strace
}

finish() {
  echo "$harness_passed passed, $harness_failed failed"
  [ "$harness_failed" -eq 0 ] && [ "$harness_passed" -gt 0 ]
  exit $?
}

# ------------------------------------------------------------ the tool

# The tool's words, read from app/messages.hpp, the one place that says
# them: each "inline constexpr ... NAME[] = ...;" there, its string
# literals joined and \n read as a line end, becomes $message_NAME without
# its last line end.
harness_messages=$KSWITCH_SOURCE_DIR/app/messages.hpp
harness_read_messages() {
  local line name= text= rest re_declared='^inline constexpr .*[ *]([a-z_]+)\[\] =(.*)$' re_literal='"(([^"\\]|\\.)*)"'
  while IFS= read -r line; do
    if [ -z "$name" ]; then
      [[ $line =~ $re_declared ]] || continue
      name=${BASH_REMATCH[1]} rest=${BASH_REMATCH[2]} text=
    else
      rest=$line
    fi
    while [[ $rest =~ $re_literal ]]; do
      text+=${BASH_REMATCH[1]}
      rest=${rest#*"${BASH_REMATCH[0]}"}
    done
    [[ $line == *\; ]] || continue
    if [[ $text =~ \\[^n] ]] || [ -z "$text" ]; then
      echo "FAIL: messages::$name in $harness_messages is empty or has an escape other than \\n"
      exit 1
    fi
    printf -v "message_$name" '%s' "$(printf '%b' "$text")"
    name=
  done <"$harness_messages"
}
harness_read_messages
for harness_name in message_banner message_switching message_cannot_find message_cannot_write message_prefix \
  message_output_failed; do
  if [ -z "${!harness_name:-}" ]; then
    echo "FAIL: messages::${harness_name#message_} is not found in $harness_messages"
    exit 1
  fi
done

banner=$message_banner
sample=$KSWITCH_SOURCE_DIR/examples/kirwel.dat

# The target menu comes first in what an exchange says.
# shellcheck disable=SC2059
switching() { printf "$message_switching\n" "$2" "$1"; }
# The two answers of a run that leaves the board as it was.
cannot_write() { printf '%s\n' "$banner" "$(switching "$1" "$2")" "$message_cannot_write"; }
cannot_find() { printf '%s\n' "$banner" "$message_cannot_find"; }
output_lost() { printf '%s%s%s\n' "$message_prefix" "$message_output_failed" "$1"; }
# shellcheck disable=SC2059
error_line() { printf "%s$1\n" "$message_prefix" "${@:2}"; }
strerror() { python3 -c 'import errno, os, sys; print(os.strerror(getattr(errno, sys.argv[1])))' "$1"; }
one_line() { [ "$(cat "$1")" = "$2" ] && [ "$(wc -l <"$1")" -eq 1 ]; }
# The notice names the seconds still to wait of the 30: fewer, by as many
# as a loaded machine was late to start the wait.
waited_then() {
  local left notice
  notice=$(head -1 "$1")
  [ "$(wc -l <"$1")" -eq 2 ] && [ "$(tail -1 "$1")" = "$2" ] || return 1
  for ((left = 1; left < 30; left++)); do
    # shellcheck disable=SC2059
    [ "$notice" = "$(printf "%s$message_waiting_for_turn" "$message_prefix" kirwel.dat "$left")" ] && return 0
  done
  return 1
}

# The emulator's words are split on purpose.
tool() {
  # shellcheck disable=SC2086
  $KSWITCH_EMULATOR "$KSWITCH" "$@"
}

board() {
  local d
  d=$(mktemp -d "$harness_root/board.XXXXXX") || exit 1
  chmod 755 "$d"
  cp "${1:-$sample}" "$d/${2:-kirwel.dat}" && echo "$d"
}

exchanged() {
  local d
  d=$(board "$1") || return 1
  shift
  while [ $# -gt 1 ]; do
    (cd "$d" && tool "$1" "$2" >/dev/null 2>&1) || return 1
    shift 2
  done
  cat "$d/kirwel.dat"
}

# The file's shape, as format/layout.hpp fixes it: its size, the header's,
# the first menu's offset in the image and the size of each.
harness_layout=$KSWITCH_SOURCE_DIR/format/layout.hpp
harness_constant() { sed -n "s/^inline constexpr std::size_t $1 = \([0-9]*\);\$/\1/p" "$harness_layout"; }
board_size=$(harness_constant config_file_size)
header_size=$(harness_constant header_size)
menu_size=$(harness_constant menu_size)
menus_at=$(sed -n 's/^static_assert(offsetof(config_image, menus) == \([0-9]*\));$/\1/p' "$harness_layout")
if [ -z "$board_size" ] || [ -z "$header_size" ] || [ -z "$menus_at" ] || [ -z "$menu_size" ]; then
  echo "FAIL: the file's size, the header's, the menus' offset and size are not all found in $harness_layout"
  exit 1
fi

swap_menus() {
  local in=$1 out=$2 a=$((menus_at + menu_size * $3)) b=$((menus_at + menu_size * $4))
  if [ "$a" -gt "$b" ]; then
    local t=$a
    a=$b b=$t
  fi
  if [ "$a" = "$b" ]; then
    cp "$in" "$out"
    return
  fi
  {
    head -c "$a" "$in"
    tail -c +$((b + 1)) "$in" | head -c "$menu_size"
    tail -c +$((a + menu_size + 1)) "$in" | head -c $((b - a - menu_size))
    tail -c +$((a + 1)) "$in" | head -c "$menu_size"
    tail -c +$((b + menu_size + 1)) "$in"
  } >"$out"
}

# With "entries", the directory's own line is left out: a save that made and
# removed its temporary file changes the directory's times and nothing else.
snapshot() {
  local depth=0
  [ "${2:-}" = entries ] && depth=1
  (cd "$1" && find . -mindepth $depth -printf '%p %y %m %U:%G %s %T@ %C@ %i %l\n' | sort &&
    find . -type f -exec cksum {} + | sort)
}

# The temporary file is named after the file it replaces, as the file's own
# name is spelled: .kirwel.dat.kswitch-XXXXXX, .KIRWEL.DAT.kswitch-XXXXXX, or .a.dat.kswitch-XXXXXX
# for a link's target a.dat.
temps_in() { find "$1" -maxdepth 1 -iname '.*.dat.kswitch-??????' | wc -l; }

# The lock file that both systems' exchanges lock for their turn: made by
# the first exchange of a board, and never removed.
turn_file=kirwel.dat.lck
beside_board() { ls -A "$1" | grep -vxF -e kirwel.dat -e "$turn_file"; }

wait_for_temp() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(temps_in "$1")" -gt 0 ] && return 0
    sleep 0.05
  done
  return 1
}

# ------------------------------------------------------------ held runs

need_preload() {
  SHIM=${1:?the library to preload}
  [ -z "$KSWITCH_EMULATOR" ] || skip_all "a host library cannot be preloaded into a tool under $KSWITCH_EMULATOR"
  [ -f "$SHIM" ] || skip_all "no preload library at $SHIM"
  need_strace inject
  # A sanitized tool wants its runtime first among the libraries; the
  # preloaded one only replaces some of the C library's calls.
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
}

private_tool() {
  WORK=$(scratch) || exit 1
  BIN=$WORK/kswitch
  cp "$KSWITCH" "$BIN" && chmod 755 "$BIN"
  O=$WORK/old.dat
  head -c "$board_size" /dev/urandom >"$O"
}

new_case() {
  C=$(mktemp -d "$WORK/case.XXXXXX")
  B=$C/board
  mkdir "$B" && cp "$O" "$B/kirwel.dat"
}

wait_until() {
  local tries=$(($1 * 100))
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.01
  done
}

# The tracer runs apart from the run it holds (-D), so that the run is the
# caller's own child, whose status the caller waits for; it takes a signal
# at any moment (-I1), and then lets the run go on untraced. The hold lasts
# until then, however busy the machine: what the check does at the held
# call is done while it is held.
harness_held_at() { # CALL SIDE N: the Nth CALL is in the trace, on its entry or done
  local lines
  if [ "$2" = exit ]; then
    lines=$(grep -c "^$1(.* = " "$C/held.trace" 2>/dev/null)
  else
    lines=$(grep -c "^$1(" "$C/held.trace" 2>/dev/null)
  fi
  [ "${lines:-0}" -ge "$3" ]
}
# The run's status is taken by a shell of its own, which says nothing of
# how the run ended: that is the caller's to check.
start_held() {
  local call=$1 side=$2 n=$3
  shift 3
  (
    (cd "$B" && exec "$@" strace -D -I1 -qq -o "$C/held.trace" -e trace="$call" \
      -e inject="$call:delay_$side=120000000:when=$n" "$BIN" /fm=0 /tm=1 >"$C/out" 2>"$C/err") &
    echo $! >"$C/held.pid"
    wait $! 2>/dev/null
    echo $? >"$C/held.status"
  ) &
  harness_held_waiter=$!
  HELD=
  wait_until 60 test -s "$C/held.pid" && HELD=$(cat "$C/held.pid")
  [ -n "$HELD" ] && wait_until 60 harness_held_at "$call" "$side" "$n" && return 0
  let_go
  return 1
}

wait_held() {
  wait "$harness_held_waiter"
  return "$(cat "$C/held.status" 2>/dev/null || echo 255)"
}

harness_tracer() { sed -n 's/^TracerPid:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null; }
harness_untraced() { [ "$(harness_tracer "$1")" = 0 ] || [ ! -e "/proc/$1" ]; }
let_go() {
  local tracer
  [ -n "$HELD" ] || return 0
  tracer=$(harness_tracer "$HELD")
  [ "${tracer:-0}" = 0 ] || kill -s TERM "$tracer" 2>/dev/null
  wait_until 60 harness_untraced "$HELD"
}
