# kswitch.exe saving kirwel.dat among other programs, under wine:
#   windows_save.sh CASE REWRITE_BOARD FILE_SECURITY
# CASE is one of
#   wait-limit      an exchange waits for another at most 30 s, then is
#                   refused; the other still lands
#   in-place-edit   an edit made in place while an exchange saves is kept,
#                   and the exchange is refused
#   identity        the replacement keeps the file's attributes and security
#   private-while-written
#                   the replacement lets its owner alone in until it is
#                   complete
#   ctrl-c          Ctrl-C in the middle of a save waits until it is done
#   wide-names      directories named outside the ANSI code page
#   long-directory  directory paths up to wine's longest working directory
#   machines-2      two machines on one folder, one exchange on each at once:
#                   none lost in 100 rounds
#   machines-4      the same with two exchanges on each machine at once
#   users-2         two users on one board, one exchange of each at once, with
#                   a umask that keeps others out of what they make: both
#                   take turns, none lost in 100 rounds
#   users-4         the same with two exchanges of each user at once
#   users-group-2   two members of the board's group, its owner and
#                   another, on a board the group may write (660, 664): one
#                   exchange of each at once, none lost in 100 rounds, and
#                   whoever saved, both may still write the board and take
#                   turns through its lock file
#   lock-file-shapes
#                   a lock file that is a link (to the board, a device, a
#                   directory, nowhere), a hard link of the board or a
#                   socket is never used or created through: refused at
#                   once, naming it; another user's that this user may read
#                   is used; one this user may not open is waited for, then
#                   named
#   leftovers       the sweep leaves another user's file of the pattern and
#                   one the user made open to others unlike the board; it
#                   takes the user's private one
#   ctrl-c-waiting  Ctrl-C while an exchange waits for its turn ends it as
#                   Ctrl-C ends a program, never with status 0
#   ctrl-c-after-banner
#                   the same for Ctrl-C at any moment after the banner
#   ctrl-c-at-start the same for Ctrl-C in the first 40 ms of wine's start,
#                   before the program's first line has run
#   host-link       a host's symbolic link named kirwel.dat is never
#                   followed, never replaced: no file, and the run says why
# Run by root, the programs run as the wrapper's unprivileged user (wine as
# root writes through a read-only attribute), in directories it owns; the
# users cases make a second account for the run, and skip where they cannot.
. "$(dirname "$0")/harness.sh"

case_name=$1
rewrite_board=$2
file_security=$3

[ -n "${KSWITCH_EMULATOR:-}" ] || skip_all "kswitch.exe runs here only under the wine wrapper"
read -ra emulator <<<"$KSWITCH_EMULATOR"
win() { "${emulator[@]}" "$@"; }

wine_user=$(id -un)
[ "$(id -u)" = 0 ] && wine_user=${KSWITCH_WINE_USER:-nobody}
own() { [ "$(id -u)" != 0 ] || chown -R "$wine_user" "$@"; }

# The programs run from copies in a directory every user may enter: the
# build tree may sit where the wine user cannot (a clone under /root).
programs=$(scratch) || exit 1
cp "$KSWITCH" "$rewrite_board" "$file_security" "$programs/"
chmod 755 "$programs"/*
KSWITCH=$programs/$(basename "$KSWITCH")
rewrite_board=$programs/$(basename "$rewrite_board")
file_security=$programs/$(basename "$file_security")

# A board with a long tail past its image, which every save copies:
# it keeps an exchange between its load and its rename long enough for
# another program to come in, every time.
fixtures=$(scratch) || exit 1
make_long_board() {
  cp "$sample" "$fixtures/long"
  head -c $((64 << 20)) /dev/urandom >>"$fixtures/long"
}

# fresh_board FIXTURE DIR: makes DIR a directory of the wine user's that
# holds the fixture as kirwel.dat.
fresh_board() {
  mkdir -p "$2"
  cp "$1" "$2/kirwel.dat"
  own "$2"
}

listing() { (cd "$1" && ls -A | tr '\n' ' '); }

# on_error FORMAT [ARG]: a line of standard error as the program writes it:
# the prefix, one of $message_NAME given its %s, and the text stream's CR LF.
on_error() {
  # shellcheck disable=SC2059
  printf "%s$1\r\n" "$message_prefix" "${2:-}"
}

# new_account NAME [GROUP]: an account for the cases that several users
# run, made for this check alone and removed at its end with the wine
# prefix that the wrapper made for it; as_account then runs a program as
# that account. Its primary group is GROUP where given (the wrapper runs a
# program with that group alone). Skipped where no account can be made.
accounts=()
new_account() {
  [ "$(id -u)" = 0 ] || skip_all "two users need root, to make the second account and to run as it"
  if ! command -v useradd >/dev/null || ! command -v userdel >/dev/null; then skip_all "no useradd here"; fi
  local try primary=() wine
  [ -n "${2:-}" ] && primary=(--gid "$2")
  # Another check may be changing the account files at the same moment.
  for try in 1 2 3 4 5; do
    useradd --system --no-create-home --no-user-group "${primary[@]}" --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$1" 2>/dev/null && break
    sleep 1
  done
  id "$1" >/dev/null 2>&1 || skip_all "no account $1 could be made"
  # Where the wrapper keeps that user's prefix, as the wrapper says.
  wine=$(env KSWITCH_WINE_USER="$1" KSWITCH_WINE_WHERE=1 "${emulator[@]}" "$KSWITCH") ||
    skip_all "the wine wrapper does not say where another user's prefix lies"
  accounts+=("$1 $(id -u "$1") $(id -g "$1") $wine")
  trap 'accounts_cleanup; harness_cleanup' EXIT
  as_account=(env KSWITCH_WINE_USER="$1" "${emulator[@]}")
}
accounts_cleanup() {
  local wine=${KSWITCH_WINE:-/usr/lib/wine/wine64} account name uid gid prefixes
  for account in "${accounts[@]}"; do
    read -r name uid gid prefixes <<<"$account"
    [ -d "$prefixes/prefix" ] &&
      setpriv --reuid="$uid" --regid="$gid" --clear-groups -- \
        env WINEPREFIX="$prefixes/prefix" TMPDIR="$prefixes/tmp" "${wine%64}server64" -k 2>/dev/null
    rm -rf "$prefixes" "$prefixes.lock"
    userdel "$name" 2>/dev/null
  done
  [ -z "${group_made:-}" ] || groupdel "$group_made" 2>/dev/null
}
# need_peer: a second account beside the wine user; peer runs a program
# as it.
need_peer() {
  peer_user=kswitch-peer-$$
  new_account "$peer_user"
  peer=("${as_account[@]}")
}
# need_group: a group made for this check alone ($group_made), removed at
# its end after its members.
need_group() {
  command -v groupadd >/dev/null || skip_all "no groupadd here"
  local try name=kswitch-group-$$
  for try in 1 2 3 4 5; do
    groupadd --system "$name" 2>/dev/null && break
    sleep 1
  done
  getent group "$name" >/dev/null || skip_all "no group could be made"
  group_made=$name
  trap 'accounts_cleanup; harness_cleanup' EXIT
}

# What a listing shows once an exchange took its turn: the board and the
# lock file beside it, which stays; nothing else.
lock_file=kirwel.dat.lck
after_exchange="kirwel.dat $lock_file "

# run_of PID: sets run_state to the process's state letter (T stopped, Z
# ended, empty once it is gone) and run_began to when it began (clock ticks
# since boot, which no later process of the same number shares), and
# run_session to its session; read without starting a program, so that a
# loop that looks every few milliseconds stays as quick. A process whose
# first thread has ended while another still runs (a wine process that
# hangs on its way out) has not ended: its state is that thread's.
run_of() {
  local stat fields task
  run_state='' run_began='' run_session=''
  { IFS= read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  read -ra fields <<<"${stat##*) }"
  run_state=${fields[0]} run_session=${fields[3]} run_began=${fields[19]}
  [ "$run_state" = Z ] || return 0
  for task in "/proc/$1/task/"*/stat; do
    { IFS= read -r stat <"$task"; } 2>/dev/null || continue
    read -ra fields <<<"${stat##*) }"
    if [ "${fields[0]}" != Z ]; then
      run_state=${fields[0]}
      return 0
    fi
  done
}

# started PID: notes which process PID is, right after this script started
# it, so that signal never reaches another that later gets its number.
declare -A began_at
started() {
  run_of "$1"
  began_at[$1]=$run_began
}

# signal SIG PID: sends the signal to the run started as PID (started),
# only while it still runs; fails, sending nothing, once it has ended.
signal() {
  run_of "$2"
  [ -n "$run_state" ] && [ "$run_state" != Z ] && [ "$run_began" = "${began_at[$2]:-none}" ] || return 1
  kill "-$1" "$2" 2>/dev/null
}

# alone COMMAND...: runs the command in a session of its own, under the
# same process id. A process that this check stops must not share its
# process group with ctest and the other checks: when a group becomes
# orphaned while one of its members is stopped, the kernel sends the whole
# group SIGHUP and SIGCONT, and so does a terminal that hangs up to its
# foreground group; wine ends a program on SIGHUP outright, and the stopped
# exchange would end while its save is held. (setsid forks only when it is
# a process group leader, which a background job of this script is not.)
alone() { exec setsid "$@"; }
# is_alone PID: whether the process leads a session of its own.
is_alone() {
  run_of "$1"
  [ -n "$run_state" ] && [ "$run_session" = "$1" ]
}

# held_in_save DIR OUT ERR [A B]: starts kswitch.exe /fm=A /tm=B (0 and 1
# unless given) in DIR, alone, its output in OUT and ERR, and stops it in
# the middle of its save, once its temporary file exists; $first is its
# process id. The run goes on in steps of a few milliseconds, stopped
# between them while this script looks, so that a script that a loaded
# machine leaves waiting cannot miss the moment. Fails, once the run has
# ended, when it never was in its save at a look.
held_in_save() {
  local i
  (cd "$1" && alone "${emulator[@]}" "$KSWITCH" "/fm=${4:-0}" "/tm=${5:-1}" >"$2" 2>"$3") &
  first=$!
  started "$first"
  for ((i = 0; i < 60000; i++)); do
    signal STOP "$first" || break
    compgen -G "$1/.kirwel.dat.*" >/dev/null && return 0
    signal CONT "$first" || break
    sleep 0.002
  done
  signal CONT "$first"
  wait "$first"
  echo "        (the exchange was never seen in its save)"
  return 1
}

# wait_bounded PID SECONDS: waits for the run started as PID, and kills it
# when it has not ended by then (status 137), so that a run that never ends
# after its Ctrl-C fails its case instead of holding the whole suite. It
# looks every tenth of a second: no watchdog is left behind, holding the
# output of the check, nor signals a number its run has given up.
wait_bounded() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    run_of "$1"
    [ -n "$run_state" ] && [ "$run_state" != Z ] && [ "$run_began" = "${began_at[$1]:-none}" ] || break
    sleep 0.1
  done
  signal KILL "$1"
  wait "$1"
}

# shown FILE: what a run wrote there, whole (up to 2,000 bytes, then how
# many there were), one line, control bytes shown as ^X.
shown() {
  local size
  size=$(stat -c %s "$1" 2>/dev/null) || size=0
  if [ "$size" = 0 ]; then
    printf '(nothing)'
    return
  fi
  head -c 2000 "$1" | tr -d '\r' | tr '\n' '|' | cat -v
  [ "$size" -le 2000 ] || printf ' ... (%s bytes)' "$size"
}
# told OUT ERR DIR: everything a run said and left, for a run that ended
# otherwise than it should: its standard output and error, and what lay in
# its folder.
told() { printf 'standard output: %s; standard error: %s; in the folder: %s' "$(shown "$1")" "$(shown "$2")" "$(listing "$3")"; }

# exchange DIR A B: runs kswitch.exe /fm=A /tm=B in DIR; the output lands
# in DIR.out and DIR.err (beside DIR), the status in $status, the time it
# took in $took_ms (milliseconds).
exchange() {
  local from=${EPOCHREALTIME/./}
  status=0
  (cd "$1" && win "$KSWITCH" "/fm=$2" "/tm=$3") >"$1.out" 2>"$1.err" || status=$?
  took_ms=$(((${EPOCHREALTIME/./} - from) / 1000))
}

# time_plain_run: how long an exchange that meets nothing in its way takes
# here and now ($plain_ms), on a board of its own. A run that was refused
# "at once", or "after the 30 s wait", is told so against it, never
# against a fixed time: on a busy machine wine's start alone can take
# seconds.
time_plain_run() {
  local d
  d=$(scratch) || exit 1
  fresh_board "$sample" "$d"
  exchange "$d" 1 4
  plain_ms=$took_ms
  check "a plain exchange lands (status $status: $(told "$d.out" "$d.err" "$d"))" [ "$status" = 0 ]
}
# at_once MS: whether a run that took MS milliseconds never waited: it
# took less than a plain run and half the wait.
at_once() { [ "$1" -lt $((plain_ms + 15000)) ]; }
# after_the_wait MS: whether a run waited the 30 s, and then gave up: no
# sooner, nor much later than a plain run would have after them.
after_the_wait() { [ "$1" -ge 29000 ] && [ "$1" -le $((30000 + plain_ms + 15000)) ]; }

case $case_name in

wait-limit)
  # The first exchange is stopped (SIGSTOP to its wine process) while it
  # holds its turn, in the middle of copying the long tail; the second one
  # gives up after 30 s. Let go on, the first one lands.
  make_long_board
  swap_menus "$fixtures/long" "$fixtures/01" 0 1
  cannot_write 2 3 | sed 's/$/\r/' >"$fixtures/refused"
  held=
  for try in 1 2 3; do
    d=$(scratch) || exit 1
    fresh_board "$fixtures/long" "$d"
    held_in_save "$d" "$d.first" "$d.first-err" && held=yes && break
  done
  if [ -z "$held" ]; then
    bad "the first exchange was never stopped in the middle of its save"
    finish
  fi
  check "the stopped exchange is in a session of its own" is_alone "$first"
  time_plain_run
  exchange "$d" 2 3
  signal CONT "$first" || bad "the stopped exchange ended while it was stopped"
  wait "$first"
  first_status=$?
  check "the second exchange is refused with status 1 (got $status: $(told "$d.out" "$d.err" "$d"))" [ "$status" = 1 ]
  check "the second exchange says it could not write" cmp -s "$fixtures/refused" "$d.out"
  check "the second exchange gave up after 30 s (took $took_ms ms; a plain one $plain_ms ms)" after_the_wait "$took_ms"
  check "the first exchange exits 0 (got $first_status: $(told "$d.first" "$d.first-err" "$d"))" [ "$first_status" = 0 ]
  check "the first exchange is on disk, the second is not" cmp -s "$fixtures/01" "$d/kirwel.dat"
  check "nothing but the board and its lock file left ($(listing "$d"))" [ "$(listing "$d")" = "$after_exchange" ]
  ;;

in-place-edit)
  # The other program writes a new image over the board's while the
  # exchange copies the tail; the exchange must see it and keep its hands off.
  # The exchange is held in its save while the other program writes, so that
  # the edit lands in the middle of the save however loaded the machine.
  make_long_board
  head -c "$board_size" /dev/urandom >"$fixtures/edit"
  { cat "$fixtures/edit"; tail -c +$((board_size + 1)) "$fixtures/long"; } >"$fixtures/edited"
  cannot_write 1 4 | sed 's/$/\r/' >"$fixtures/refused"
  for try in 1 2 3; do
    d=$(scratch) || exit 1
    fresh_board "$fixtures/long" "$d"
    if ! held_in_save "$d" "$d.out" "$d.err" 1 4; then
      bad "try $try: the exchange was never seen in its save"
      continue
    fi
    (cd "$d" && win "$rewrite_board" kirwel.dat "$fixtures/edit")
    editor_status=$?
    signal CONT "$first" || bad "try $try: the stopped exchange ended while it was stopped"
    wait "$first"
    status=$?
    check "try $try: the other program wrote while the exchange saved (status $editor_status)" [ "$editor_status" = 0 ]
    check "try $try: the exchange is refused with status 1 (got $status: $(told "$d.out" "$d.err" "$d"))" [ "$status" = 1 ]
    check "try $try: the exchange says it could not write" cmp -s "$fixtures/refused" "$d.out"
    check "try $try: the other program's edit is kept" cmp -s "$fixtures/edited" "$d/kirwel.dat"
    check "try $try: nothing but the board and its lock file left ($(listing "$d"))" \
      [ "$(listing "$d")" = "$after_exchange" ]
  done
  ;;

identity)
  # Hidden and system, and an access list that lets only the owner in
  # (no one else may even read it): all as they were after the exchange.
  swap_menus "$sample" "$fixtures/14" 1 4
  d=$(scratch) || exit 1
  fresh_board "$sample" "$d"
  chmod 600 "$d/kirwel.dat"
  (cd "$d" && win cmd /c attrib +h kirwel.dat && win cmd /c attrib +s kirwel.dat) >/dev/null
  (cd "$d" && win cmd /c attrib kirwel.dat) >"$d.attrib-before"
  (cd "$d" && win "$file_security" get kirwel.dat) >"$d.security-before"
  flags=$(head -c 12 "$d.attrib-before")
  check "the board is marked hidden and system ($flags)" [ "${flags//[^HS]/}" = SH ]
  exchange "$d" 1 4
  check "the exchange exits 0 (got $status: $(told "$d.out" "$d.err" "$d"))" [ "$status" = 0 ]
  check "the exchange is on disk" cmp -s "$fixtures/14" "$d/kirwel.dat"
  (cd "$d" && win cmd /c attrib kirwel.dat) >"$d.attrib-after"
  (cd "$d" && win "$file_security" get kirwel.dat) >"$d.security-after"
  check "the attributes are kept: $(tr -d '\r' <"$d.attrib-after")" cmp -s "$d.attrib-before" "$d.attrib-after"
  check "the security can be read" [ -s "$d.security-before" ]
  check "the security is kept: $(tr -d '\r' <"$d.security-after")" cmp -s "$d.security-before" "$d.security-after"
  # The lock file beside it is hidden, and anyone who may write the board
  # may take its lock: it has the board's access list.
  (cd "$d" && win cmd /c attrib "$lock_file") >"$d.lock-attrib"
  (cd "$d" && win "$file_security" get "$lock_file") >"$d.lock-security"
  flags=$(head -c 12 "$d.lock-attrib")
  check "the lock file is hidden ($flags)" [ "${flags//[^H]/}" = H ]
  check "the lock file has the board's access list: $(tr -d '\r' <"$d.lock-security")" \
    [ "$(sed 's/.*D:/D:/' "$d.lock-security")" = "$(sed 's/.*D:/D:/' "$d.security-before")" ]
  ;;

private-while-written)
  # The exchange is stopped while it copies the long tail into its
  # replacement: only the running user may use that file then, by an access
  # list of its own that takes nothing from the directory. Once complete it
  # gets the board's security, and the exchange lands.
  make_long_board
  swap_menus "$fixtures/long" "$fixtures/01" 0 1
  full=$(stat -c %s "$fixtures/long")
  d=$(scratch) || exit 1
  fresh_board "$fixtures/long" "$d"
  (cd "$d" && win "$file_security" get kirwel.dat) >"$d.security-before"
  seen=
  for try in 1 2 3 4 5; do
    cp "$fixtures/long" "$d/kirwel.dat"
    held_in_save "$d" "$d.first" "$d.first-err" || continue
    temp=$(find "$d" -maxdepth 1 -name '.kirwel.dat.*' | head -1)
    # Stopped before the copy was complete, or it is too late to see it.
    if [ "$(stat -c %s "$temp" 2>/dev/null || echo "$full")" -lt "$full" ]; then
      (cd "$d" && win "$file_security" get "$(basename "$temp")") >"$d.temp-security"
      mode=$(stat -c %a "$temp")
      seen=yes
    fi
    signal CONT "$first" || bad "try $try: the stopped exchange ended while it was stopped"
    wait "$first"
    status=$?
    [ -n "$seen" ] && break
  done
  if [ -z "$seen" ]; then
    bad "the exchange was never stopped before its copy was complete"
    finish
  fi
  temp_security=$(tr -d '\r' <"$d.temp-security")
  owner=${temp_security#O:}
  owner=${owner%%G:*}
  echo "the replacement while written: $temp_security (host permission bits as wine makes them: $mode)"
  # Wine keeps a file's security as its host permission bits and shows
  # them with an entry for the system account always; no one else may be
  # let in.
  others=$(sed 's/^.*D:P\{0,1\}//; s/)(/\n/g; s/[()]//g' <<<"$temp_security" | awk -F';' -v owner="$owner" \
    '$6 != owner && $6 != "SY"')
  check "while written, the replacement lets none but its owner in: $temp_security" [ -z "$others" ]
  check "the exchange exits 0 (got $status: $(told "$d.first" "$d.first-err" "$d"))" [ "$status" = 0 ]
  check "the exchange is on disk" cmp -s "$fixtures/01" "$d/kirwel.dat"
  (cd "$d" && win "$file_security" get kirwel.dat) >"$d.security-after"
  check "then it has the board's security: $(tr -d '\r' <"$d.security-after")" \
    cmp -s "$d.security-before" "$d.security-after"
  ;;

ctrl-c)
  # Wine turns SIGINT to a program into the console's Ctrl-C; it ends a
  # program on SIGTERM or SIGHUP outright, so Ctrl-C is the one tried. It
  # comes while the exchange copies the long tail into its replacement: the
  # save completes and lets go of the lock, and only then does the run end
  # as Ctrl-C ends a program (STATUS_CONTROL_C_EXIT, 0xC000013A, of which
  # the host sees the low byte), before its Switching line.
  make_long_board
  swap_menus "$fixtures/long" "$fixtures/01" 0 1
  printf '%s\r\n' "$banner" >"$fixtures/banner"
  # Sent while the run is stopped in its save, Ctrl-C comes as it goes on.
  held=0
  for try in 1 2 3 4 5; do
    d=$(scratch) || exit 1
    fresh_board "$fixtures/long" "$d"
    held_in_save "$d" "$d.out" "$d.err" || continue
    held=$((held + 1))
    signal INT "$first" && signal CONT "$first" || bad "try $try: the stopped exchange ended while it was stopped"
    wait_bounded "$first" 120
    status=$?
    check "try $try: the run ends as Ctrl-C ends it (status $status: $(told "$d.out" "$d.err" "$d"))" \
      [ "$status" = $((0xC000013A & 0xFF)) ]
    check "try $try: the exchange is on disk" cmp -s "$fixtures/01" "$d/kirwel.dat"
    check "try $try: nothing but the board and its lock file left ($(listing "$d"))" \
      [ "$(listing "$d")" = "$after_exchange" ]
    check "try $try: only the banner was printed" cmp -s "$fixtures/banner" "$d.out"
    check "try $try: standard error empty" [ ! -s "$d.err" ]
    [ "$held" = 3 ] && break
  done
  check "Ctrl-C came in the middle of a save in only $held of 3 tries" [ "$held" = 3 ]
  ;;

wide-names)
  swap_menus "$sample" "$fixtures/14" 1 4
  root=$(scratch) || exit 1
  for name in 'Доска' '日本' 'Доска/日本'; do
    d=$root/$name
    fresh_board "$sample" "$d"
    own "$root"
    exchange "$d" 1 4
    check "in $name: the exchange is made" grep -q "^$(switching 1 4)" "$d.out"
    check "in $name: the exchange exits 0 (got $status: $(told "$d.out" "$d.err" "$d"))" [ "$status" = 0 ]
    check "in $name: the exchange is on disk" cmp -s "$fixtures/14" "$d/kirwel.dat"
    check "in $name: nothing but the board and its lock file left ($(listing "$d"))" \
      [ "$(listing "$d")" = "$after_exchange" ]
  done
  ;;

long-directory)
  # Wine shows a directory as Z: and its host path. Past 259 characters
  # wine cannot make it the working directory at all and starts the
  # program elsewhere, so the lengths tried end there; the temporary name
  # is 19 characters longer than the directory, the board's 11. Each
  # directory is made below a scratch folder, whatever the length of the
  # scratch folder's own path: in components of at most 60 characters, the
  # last one never empty.
  swap_menus "$sample" "$fixtures/14" 1 4
  tried=0
  for length in $(seq 230 2 258); do
    base=$(scratch) || exit 1
    d=$base
    # What is still to add, each component a "/" and at least one character.
    more=$((length - 2 - ${#d}))
    if [ "$more" -lt 2 ]; then
      echo "        (a directory of $length characters is not tried: the scratch folder's path has ${#d})"
      continue
    fi
    while [ "$more" -gt 0 ]; do
      step=$((more - 1))
      [ "$step" -gt 60 ] && step=60
      # One character left over could not be a component of its own.
      [ $((more - 1 - step)) = 1 ] && step=$((step - 1))
      d=$d/$(printf '%*s' "$step" '' | tr ' ' d)
      more=$((more - 1 - step))
    done
    tried=$((tried + 1))
    fresh_board "$sample" "$d"
    own "$base"
    exchange "$d" 1 4
    check "directory of $((${#d} + 2)) characters: the exchange is made" grep -q "^$(switching 1 4)" "$d.out"
    check "directory of $((${#d} + 2)) characters: the exchange exits 0 (got $status: $(told "$d.out" "$d.err" "$d"))" [ "$status" = 0 ]
    check "directory of $((${#d} + 2)) characters: the exchange is on disk" cmp -s "$fixtures/14" "$d/kirwel.dat"
    check "directory of $((${#d} + 2)) characters: nothing but the board and its lock file left ($(listing "$d"))" \
      [ "$(listing "$d")" = "$after_exchange" ]
  done
  [ "$tried" -gt 0 ] || skip_all "the scratch folder's path is longer than any directory wine can work in"
  ;;

machines-2 | machines-4 | users-2 | users-4 | users-group-2)
  # In every round all the exchanges start together on a fresh board; each
  # one that exits 0 must be on disk. Exchanges of different menu pairs do
  # not commute, so a round loses as many as the fewest one must leave out
  # for some order of the others to give the board found. The runs take
  # turns between two machines that share the board's folder (two wine
  # prefixes, each with a wineserver of its own, which share nothing but the
  # files), or between two users, each of whom makes what it makes with a
  # umask that keeps the other out, or between two members of the board's
  # group, owner and not, on a board the group may write (660 and 664 in
  # turn, in a folder of the group's), each with the umask of a group that
  # shares its files: whoever saved, the other one may still save, and
  # take its turn through the lock file the first one made.
  group=
  one=(win)
  case $case_name in
  machines-*)
    # The wrapper keeps the second machine's prefix beside the first, in
    # the build tree.
    other=(env KSWITCH_WINE_MACHINE=2 "${emulator[@]}")
    run_umask=$(umask)
    ;;
  users-group-*)
    # Two accounts of the check's own, in a group of its own. A new file's
    # bits are cut by the umask of the program and by that of wine's
    # server: both are the group's here.
    need_group
    group=$group_made
    run_umask=007
    owner_user=kswitch-owner-$$
    new_account "$owner_user" "$group"
    one=(env KSWITCH_WINE_SERVER_UMASK="$run_umask" "${as_account[@]}")
    peer_user=kswitch-member-$$
    new_account "$peer_user" "$group"
    other=(env KSWITCH_WINE_SERVER_UMASK="$run_umask" "${as_account[@]}")
    ;;
  users-*)
    need_peer
    other=("${peer[@]}")
    run_umask=077
    ;;
  esac
  pairs=("0 1" "2 3")
  [ "${case_name#*-}" = 4 ] && pairs+=("4 5" "1 2")
  rounds=100
  # A tail of 1 MiB, copied by every save, keeps each exchange's load and
  # rename far enough apart for the others to come in between.
  head -c $((board_size + (1 << 20))) /dev/urandom >"$fixtures/board"
  dd if="$sample" of="$fixtures/board" conv=notrunc status=none
  mapfile -t original_menus < <(menus_of "$fixtures/board")
  # Both made ready first: a run that waits for its prefix to be made would
  # start alone.
  (cd "$fixtures" && "${one[@]}" cmd /c ver && "${other[@]}" cmd /c ver) >/dev/null 2>&1
  lost=0 saved=0 longest=0 leftovers=0 total_ms=0 refusals=()
  declare -A last_saver
  for ((round = 1; round <= rounds; round++)); do
    d=$(scratch) || exit 1
    fresh_board "$fixtures/board" "$d"
    # Every user may change the board and make files beside it; or every
    # member of its group.
    [ "${case_name%-*}" = users ] && chmod 777 "$d" && chmod 666 "$d/kirwel.dat"
    if [ -n "$group" ]; then
      chown -R "$owner_user:$group" "$d" && chmod 770 "$d" && chmod $((round % 2 ? 660 : 664)) "$d/kirwel.dat"
    fi
    pids=()
    for ((r = 0; r < ${#pairs[@]}; r++)); do
      read -r a b <<<"${pairs[r]}"
      machine=("${one[@]}")
      [ $((r % 2)) = 1 ] && machine=("${other[@]}")
      (
        umask "$run_umask"
        run_timed "$d" "$r" "${machine[@]}" "$KSWITCH" "/fm=$a" "/tm=$b"
      ) &
      pids+=($!)
    done
    wait "${pids[@]}"
    done_pairs=()
    for ((r = 0; r < ${#pairs[@]}; r++)); do
      read -r status took <"$d.run$r"
      total_ms=$((total_ms + took))
      [ "$took" -gt "$longest" ] && longest=$took
      if [ "$status" = 0 ]; then
        done_pairs+=("${pairs[r]}")
      elif [ ${#refusals[@]} -lt 3 ]; then
        refusals+=("round $round, run $r: status $status, $(told "$d.out$r" "$d.err$r" "$d")")
      fi
    done
    saved=$((saved + ${#done_pairs[@]}))
    round_lost=$(lost_exchanges "$d/kirwel.dat" "${done_pairs[@]}")
    lost=$((lost + round_lost))
    [ "$(listing "$d")" = "$after_exchange" ] || leftovers=$((leftovers + 1))
    # Who saved last, the other one having saved what the first one made.
    [ -n "$group" ] && last_saver[$(stat -c %U "$d/kirwel.dat")]+=x
    [ "$round" = "$rounds" ] || rm -rf "$d"
  done
  runs=$((rounds * ${#pairs[@]}))
  echo "exchanges that exited 0: $saved of $runs; lost: $lost; longest run: $longest ms; mean run: $((total_ms / runs)) ms"
  [ ${#refusals[@]} -eq 0 ] || printf 'refused: %s\n' "${refusals[@]}"
  check "no exchange that exited 0 is lost ($lost of $saved lost)" [ "$lost" = 0 ]
  check "every exchange exits 0 ($saved of $runs)" [ "$saved" = "$runs" ]
  check "something beside the board was left in $leftovers of $rounds rounds" [ "$leftovers" = 0 ]
  if [ -n "$group" ]; then
    owner_last=${last_saver[$owner_user]:-} peer_last=${last_saver[$peer_user]:-}
    check "each member saved after the other in some round (the owner last in ${#owner_last}, the other ${#peer_last})" \
      [ -n "$owner_last" -a -n "$peer_last" ]
    # And once all is done, each member may still write the board and its
    # lock file, whoever saved it last, as the tool's own open sees it.
    for who in owner other; do
      member=("${one[@]}")
      [ "$who" = other ] && member=("${other[@]}")
      for file in kirwel.dat "$lock_file"; do
        opened=0
        (cd "$d" && "${member[@]}" "$file_security" open "$file") || opened=$?
        check "the $who may open $file for writing after the rounds ($(stat -c '%A %U:%G' "$d/$file"))" [ "$opened" = 0 ]
      done
    done
  fi
  ;;

lock-file-shapes)
  # What stands under the lock file's name, made on the host (a Windows
  # program cannot make wine's links). Never used, followed or created
  # through: the exchange is refused at once, and says which file is in
  # the way. A plain file of another user's that this user may read takes
  # the turn as the user's own; one this user may not open is waited for
  # like a held lock, all the 30 s, then named. "At once" and "the 30 s"
  # are each told against a plain exchange timed right before.
  swap_menus "$sample" "$fixtures/14" 1 4
  cannot_write 1 4 | sed 's/$/\r/' >"$fixtures/refused"
  on_error "$message_turn_file_unusable" "$lock_file" >"$fixtures/unusable"
  on_error "$message_turn_file_shut" "$lock_file" >"$fixtures/shut"
  shut=$(scratch) || exit 1
  fresh_board "$sample" "$shut"
  install -m 600 /dev/null "$shut/$lock_file"
  # Out of this user's hands: root's file, or the file of some other uid
  # where the check runs as that user.
  [ "$(id -u)" = 0 ] || skip_all "another user's lock file needs root to make"
  time_plain_run
  shut_plain_ms=$plain_ms
  # Timed by itself: the rows below may take longer than its wait.
  (
    from=${EPOCHREALTIME/./}
    status=0
    (cd "$shut" && exec "${emulator[@]}" "$KSWITCH" /fm=1 /tm=4 >"$shut.out" 2>"$shut.err") || status=$?
    echo "$status $(((${EPOCHREALTIME/./} - from) / 1000))" >"$shut.run"
  ) &
  waiting=$!
  for shape in "a link to the board" "a link to a device" "a link to a directory" "a link that leads nowhere" \
    "a hard link of the board" "a socket" "another user's file this user may read"; do
    d=$(scratch) || exit 1
    fresh_board "$sample" "$d"
    foreign=yes
    case $shape in
    "a link to the board") ln -s kirwel.dat "$d/$lock_file" ;;
    "a link to a device") ln -s /dev/null "$d/$lock_file" ;;
    "a link to a directory") mkdir "$d/elsewhere" && ln -s elsewhere "$d/$lock_file" ;;
    "a link that leads nowhere") ln -s made-through "$d/$lock_file" ;;
    # The board's own file under a second name: locking it would shut the
    # board's rename out all the wait.
    "a hard link of the board") ln "$d/kirwel.dat" "$d/$lock_file" && foreign= ;;
    "a socket")
      if ! command -v python3 >/dev/null; then
        echo "        (a socket is not tried: no python3 here to make one)"
        continue
      fi
      python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$d/$lock_file"
      ;;
    "another user's file this user may read") install -m 644 /dev/null "$d/$lock_file" ;;
    esac
    own "$d"
    [ -L "$d/$lock_file" ] || [ -z "$foreign" ] || chown root "$d/$lock_file"
    before=$(snapshot "$d")
    time_plain_run
    exchange "$d" 1 4
    begin "$shape"
    if [ "$shape" = "another user's file this user may read" ]; then
      check "status 0 (got $status: $(told "$d.out" "$d.err" "$d"))" [ "$status" = 0 ]
      check "the exchange is on disk" cmp -s "$fixtures/14" "$d/kirwel.dat"
      check "nothing but the board and its lock file left ($(listing "$d"))" [ "$(listing "$d")" = "$after_exchange" ]
    else
      check "status 1 (got $status: $(told "$d.out" "$d.err" "$d"))" [ "$status" = 1 ]
      check "the exchange says it could not write" cmp -s "$fixtures/refused" "$d.out"
      check "standard error names the lock file: $(shown "$d.err")" cmp -s "$fixtures/unusable" "$d.err"
      check "refused at once (took $took_ms ms; a plain exchange $plain_ms ms)" at_once "$took_ms"
      check "nothing changed, nothing made" [ "$(snapshot "$d")" = "$before" ]
    fi
    end
  done
  wait "$waiting"
  read -r status took_ms <"$shut.run"
  plain_ms=$shut_plain_ms
  begin "another user's file this user may not open"
  check "status 1 (got $status: $(told "$shut.out" "$shut.err" "$shut"))" [ "$status" = 1 ]
  check "the exchange says it could not write" cmp -s "$fixtures/refused" "$shut.out"
  # After the line that says, once, that it waits.
  tr -d '\r' <"$shut.err" >"$shut.err-lines"
  check "standard error says it waits, then names the lock file: $(shown "$shut.err")" \
    waited_then "$shut.err-lines" "$(tr -d '\r' <"$fixtures/shut")"
  check "waited the 30 s (took $took_ms ms; a plain exchange $plain_ms ms)" after_the_wait "$took_ms"
  check "the board is untouched" cmp -s "$sample" "$shut/kirwel.dat"
  end
  ;;

leftovers)
  # What a killed run of this user leaves is the user's and private to it
  # (on the host: owner only), or has the board's rights; a file of the
  # pattern of another user's, or one this user made open to others
  # otherwise, is no leftover of a run, and stays.
  [ "$(id -u)" = 0 ] || skip_all "another user's file needs root to make"
  d=$(scratch) || exit 1
  fresh_board "$sample" "$d"
  install -m 600 /dev/null "$d/.kirwel.dat.kswitch-abc123"
  install -m 666 /dev/null "$d/.kirwel.dat.kswitch-open01"
  install -m 600 /dev/null "$d/.KIRWEL.DAT.kswitch-other1"
  own "$d"
  chown root "$d/.KIRWEL.DAT.kswitch-other1"
  exchange "$d" 1 4
  check "the exchange exits 0 (got $status: $(told "$d.out" "$d.err" "$d"))" [ "$status" = 0 ]
  check "the user's private leftover goes, the others stay ($(listing "$d"))" \
    [ "$(listing "$d")" = ".KIRWEL.DAT.kswitch-other1 .kirwel.dat.kswitch-open01 $after_exchange" ]
  ;;

ctrl-c-waiting | ctrl-c-after-banner | ctrl-c-at-start)
  # Wine turns SIGINT to a program into the console's Ctrl-C. Before the
  # save as during it, the run ends as Ctrl-C ends a program
  # (STATUS_CONTROL_C_EXIT, of which the host sees the low byte), never
  # with 0, which a caller would take for success; the board is then
  # either as it was or exchanged in full.
  interrupted=$((0xC000013A & 0xFF))
  make_long_board
  swap_menus "$fixtures/long" "$fixtures/01" 0 1
  swap_menus "$fixtures/long" "$fixtures/23" 2 3
  banner_seen() { [ "$(head -c ${#banner} "$1" 2>/dev/null)" = "$banner" ]; }
  # as_it_was_or_exchanged DIR: the board untouched or exchanged in full,
  # and nothing beside it but, once an exchange has taken its turn, the
  # lock file.
  as_it_was_or_exchanged() {
    check "the board is as it was or exchanged" \
      bash -c 'cmp -s "$1" "$3" || cmp -s "$2" "$3"' _ "$fixtures/long" "$fixtures/01" "$1/kirwel.dat"
    check "nothing but the board and its lock file left ($(listing "$1"))" \
      bash -c '[ "$1" = "kirwel.dat " ] || [ "$1" = "$2" ]' _ "$(listing "$1")" "$after_exchange"
  }
  # wine_started PID: waits until the run started as PID is wine itself,
  # past the wrapper that starts it (its first word names wine): from then
  # on it is the program that gets a signal. Gives up after 60 s.
  wine_started() {
    local word until=$((${EPOCHREALTIME/./} + 60000000))
    while [ "${EPOCHREALTIME/./}" -lt "$until" ]; do
      word=
      # Empty for a moment in the middle of an exec.
      { IFS= read -r -d '' word <"/proc/$1/cmdline"; } 2>/dev/null
      case ${word##*/} in *wine*) return 0 ;; esac
      run_of "$1"
      [ -n "$run_state" ] && [ "$run_state" != Z ] || return 1
    done
    return 1
  }
  tries=3
  [ "$case_name" = ctrl-c-after-banner ] && tries=8
  # From wine's start on, each try a few milliseconds later: the program's
  # own handling is set while the system loads it, before its first line of
  # code and long before main.
  [ "$case_name" = ctrl-c-at-start ] && tries=11
  for ((try = 1; try <= tries; try++)); do
    d=$(scratch) || exit 1
    fresh_board "$fixtures/long" "$d"
    case $case_name in
    ctrl-c-waiting)
      # Another exchange holds the turn, stopped in the middle of its save;
      # this one waits for it.
      held_in_save "$d" "$d.first" "$d.first-err" 2 3 || continue
      (cd "$d" && exec "${emulator[@]}" "$KSWITCH" /fm=0 /tm=1 >"$d.out" 2>"$d.err") &
      run=$!
      started "$run"
      for ((i = 0; i < 12000; i++)); do
        banner_seen "$d.out" && break
        sleep 0.01
      done
      # Past its banner, the lock is asked for next.
      sleep 2
      begin "try $try, while waiting for the turn"
      signal INT "$run" || bad "the run had ended before its Ctrl-C"
      wait_bounded "$run" 120
      status=$?
      signal CONT "$first" || bad "the exchange that held the turn ended while it was stopped"
      wait "$first"
      check "the run ends as Ctrl-C ends it (status $status: $(told "$d.out" "$d.err" "$d"))" \
        [ "$status" = "$interrupted" ]
      check "only the banner was printed" [ "$(tr -d '\r' <"$d.out")" = "$banner" ]
      check "the exchange that held the turn lands, the interrupted one does not" cmp -s "$fixtures/23" "$d/kirwel.dat"
      end
      ;;
    ctrl-c-after-banner)
      # The reader takes the banner and no more, so that the run cannot have
      # ended before the Ctrl-C: its report fills the pipe. What it wrote
      # after the banner is read once it has ended.
      mkfifo "$d.pipe"
      (cd "$d" && exec "${emulator[@]}" "$KSWITCH" /fm=0 /tm=1 >"$d.pipe" 2>"$d.err") &
      run=$!
      started "$run"
      exec 7<"$d.pipe"
      IFS= read -r first_line <&7
      begin "try $try, right after the banner"
      signal INT "$run" || bad "the run had ended before its Ctrl-C"
      wait_bounded "$run" 120
      status=$?
      # Bounded: a program of wine's own that the run started may hold the
      # pipe open for a while.
      timeout 10 cat <&7 >"$d.out"
      exec 7<&-
      check "the banner came first ($first_line)" [ "${first_line%$'\r'}" = "$banner" ]
      check "the run ends as Ctrl-C ends it (status $status; after the banner: $(told "$d.out" "$d.err" "$d"))" \
        [ "$status" = "$interrupted" ]
      as_it_was_or_exchanged "$d"
      end
      ;;
    ctrl-c-at-start)
      # The pipe is read only after the Ctrl-C, so that the run cannot have
      # ended before it. A signal that comes before wine has taken SIGINT
      # over ends the process as the signal does (128 + 2 to the host).
      delay=$(printf '0.%03d' $(((try - 1) * 4)))
      mkfifo "$d.pipe"
      (cd "$d" && exec "${emulator[@]}" "$KSWITCH" /fm=0 /tm=1 >"$d.pipe" 2>"$d.err") &
      run=$!
      started "$run"
      exec 7<"$d.pipe"
      begin "try $try, $delay s after wine started"
      if wine_started "$run"; then
        sleep "$delay"
        signal INT "$run" || bad "the run had ended before its Ctrl-C"
      else
        bad "wine never started"
      fi
      timeout 10 cat <&7 >"$d.out" &
      reader=$!
      wait_bounded "$run" 120
      status=$?
      wait "$reader"
      exec 7<&-
      check "the run ends as Ctrl-C ends it, never with 0 (status $status: $(told "$d.out" "$d.err" "$d"))" \
        [ "$status" = "$interrupted" -o "$status" = 130 ]
      as_it_was_or_exchanged "$d"
      end
      ;;
    esac
  done
  ;;

host-link)
  # A symbolic link of the host's, which wine follows without showing it:
  # to a board in the same directory and to one in another. No file, and a
  # line that says why; the link stays a link, the board it leads to stays
  # as it was.
  cannot_find | sed 's/$/\r/' >"$fixtures/no-file"
  printf '%s\r\n' "$message_link_not_followed" >>"$fixtures/no-file"
  elsewhere=$(scratch) || exit 1
  cp "$sample" "$elsewhere/kirwel.dat"
  own "$elsewhere"
  for target in real.dat "$elsewhere/kirwel.dat"; do
    d=$(scratch) || exit 1
    [ "$target" = real.dat ] && cp "$sample" "$d/real.dat"
    ln -s "$target" "$d/kirwel.dat"
    own "$d"
    expected_names="kirwel.dat "
    [ "$target" = real.dat ] && expected_names="kirwel.dat real.dat "
    for args in "" "/fm=1 /tm=4"; do
      # shellcheck disable=SC2086
      (cd "$d" && win "$KSWITCH" $args) >"$d.out" 2>"$d.err"
      status=$?
      begin "a link to $target${args:+, exchanged}"
      check "status 0 (got $status: $(told "$d.out" "$d.err" "$d"))" [ "$status" = 0 ]
      check "no file, and why: $(tr -d '\r' <"$d.out" | tr '\n' '|')" cmp -s "$fixtures/no-file" "$d.out"
      check "the link stays a link" [ -L "$d/kirwel.dat" ]
      check "the board it leads to is untouched" cmp -s "$sample" "${target/#real.dat/$d/real.dat}"
      check "nothing made beside it ($(listing "$d"))" [ "$(listing "$d")" = "$expected_names" ]
      check "nothing made beside the board ($(listing "$elsewhere"))" [ "$(listing "$elsewhere")" = "kirwel.dat " ]
      end
    done
  done
  ;;

*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
finish
