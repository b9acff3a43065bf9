# kswitch.exe saving kirwel.dat among other programs, under wine:
#   windows_save.sh CASE REWRITE_BOARD FILE_SECURITY
# CASE is one of
#   turns           two exchanges started together both land
#   wait-limit      an exchange waits for another at most 30 s, then is
#                   refused; the other still lands
#   in-place-edit   an edit made in place while an exchange saves is kept,
#                   and the exchange is refused
#   identity        the replacement keeps the file's attributes and security
#   wide-names      directories named outside the ANSI code page
#   long-directory  directory paths up to wine's longest working directory
# Run by root, the programs run as the wrapper's unprivileged user (wine as
# root writes through a read-only attribute), in directories it owns.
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
programs=$(scratch)
cp "$KSWITCH" "$rewrite_board" "$file_security" "$programs/"
chmod 755 "$programs"/*
KSWITCH=$programs/$(basename "$KSWITCH")
rewrite_board=$programs/$(basename "$rewrite_board")
file_security=$programs/$(basename "$file_security")

# A board with a long tail past its 86,400 bytes, which every save copies:
# it keeps an exchange between its load and its rename long enough for
# another program to come in, every time.
fixtures=$(scratch)
make_long_board() {
  cp "$sample" "$fixtures/long"
  head -c $((16 << 20)) /dev/urandom >>"$fixtures/long"
}

# fresh_board FIXTURE DIR: makes DIR a directory of the wine user's that
# holds the fixture as kirwel.dat.
fresh_board() {
  mkdir -p "$2"
  cp "$1" "$2/kirwel.dat"
  own "$2"
}

listing() { (cd "$1" && ls -A | tr '\n' ' '); }

# exchange DIR A B: runs kswitch.exe /fm=A /tm=B in DIR; the output lands
# in DIR.out (beside DIR), the status in $status.
exchange() {
  status=0
  (cd "$1" && win "$KSWITCH" "/fm=$2" "/tm=$3") >"$1.out" 2>"$1.err" || status=$?
}

case $case_name in
turns)
  # Both exchanges land, in either order: menus 0 and 1 exchanged, and 2
  # and 3. Losing one leaves only the other's exchange on disk.
  make_long_board
  swap_menus "$fixtures/long" "$fixtures/01" 0 1
  swap_menus "$fixtures/01" "$fixtures/both" 2 3
  for try in 1 2 3 4 5 6 7 8; do
    d=$(scratch)
    fresh_board "$fixtures/long" "$d"
    (cd "$d" && win "$KSWITCH" /fm=0 /tm=1 >/dev/null 2>"$d.err1") &
    first=$!
    (cd "$d" && win "$KSWITCH" /fm=2 /tm=3 >/dev/null 2>"$d.err2") &
    second=$!
    wait "$first"
    first_status=$?
    wait "$second"
    second_status=$?
    check "try $try: both exchanges exit 0 (got $first_status and $second_status)" \
      [ "$first_status$second_status" = 00 ]
    check "try $try: both exchanges are on disk" cmp -s "$fixtures/both" "$d/kirwel.dat"
    check "try $try: no temporary file left ($(listing "$d"))" [ "$(listing "$d")" = "kirwel.dat " ]
    check "try $try: standard error empty" [ -z "$(cat "$d.err1" "$d.err2")" ]
  done
  ;;

wait-limit)
  # The first exchange is stopped (SIGSTOP to its wine process) while it
  # holds its turn, in the middle of copying the long tail; the second one
  # gives up after 30 s. Let go on, the first one lands.
  make_long_board
  swap_menus "$fixtures/long" "$fixtures/01" 0 1
  cannot_write 2 3 | sed 's/$/\r/' >"$fixtures/refused"
  d=$(scratch)
  fresh_board "$fixtures/long" "$d"
  # exec: the job's own process becomes wine's process of kswitch.exe.
  (cd "$d" && exec "${emulator[@]}" "$KSWITCH" /fm=0 /tm=1 >"$d.first" 2>&1) &
  first=$!
  # Until its temporary file is there the job may still be the wrapper,
  # setting up wine (the first run on a new machine takes a while), and a
  # stop then would hold up every other run: so it is stopped only once its
  # save has begun.
  for ((i = 0; i < 12000; i++)); do
    [ -n "$(find "$d" -maxdepth 1 -name '.kirwel.dat.*')" ] && break
    sleep 0.01
  done
  if [ "$i" -ge 12000 ]; then
    bad "the first exchange never began its save"
    wait "$first"
    finish
  fi
  kill -STOP "$first"
  started=$SECONDS
  exchange "$d" 2 3
  took=$((SECONDS - started))
  kill -CONT "$first"
  wait "$first"
  first_status=$?
  check "the second exchange is refused with status 1 (got $status)" [ "$status" = 1 ]
  check "the second exchange says it could not write" cmp -s "$fixtures/refused" "$d.out"
  check "the second exchange gave up after 30 s (took $took s)" [ "$took" -ge 29 -a "$took" -le 45 ]
  check "the first exchange exits 0 (got $first_status)" [ "$first_status" = 0 ]
  check "the first exchange is on disk, the second is not" cmp -s "$fixtures/01" "$d/kirwel.dat"
  check "no temporary file left ($(listing "$d"))" [ "$(listing "$d")" = "kirwel.dat " ]
  ;;

in-place-edit)
  # The other program writes new first 86,400 bytes while the exchange
  # copies the tail; the exchange must see it and keep its hands off.
  make_long_board
  head -c 86400 /dev/urandom >"$fixtures/edit"
  { cat "$fixtures/edit"; tail -c +86401 "$fixtures/long"; } >"$fixtures/edited"
  cannot_write 1 4 | sed 's/$/\r/' >"$fixtures/refused"
  for try in 1 2 3; do
    d=$(scratch)
    fresh_board "$fixtures/long" "$d"
    (cd "$d" && win "$rewrite_board" kirwel.dat "$fixtures/edit") &
    editor=$!
    exchange "$d" 1 4
    wait "$editor"
    editor_status=$?
    check "try $try: the other program wrote while the exchange saved (status $editor_status)" [ "$editor_status" = 0 ]
    check "try $try: the exchange is refused with status 1 (got $status)" [ "$status" = 1 ]
    check "try $try: the exchange says it could not write" cmp -s "$fixtures/refused" "$d.out"
    check "try $try: the other program's edit is kept" cmp -s "$fixtures/edited" "$d/kirwel.dat"
    check "try $try: no temporary file left ($(listing "$d"))" [ "$(listing "$d")" = "kirwel.dat " ]
  done
  ;;

identity)
  # Hidden and system, and an access list that lets only the owner in
  # (no one else may even read it): all as they were after the exchange.
  swap_menus "$sample" "$fixtures/14" 1 4
  d=$(scratch)
  fresh_board "$sample" "$d"
  chmod 600 "$d/kirwel.dat"
  (cd "$d" && win cmd /c attrib +h kirwel.dat && win cmd /c attrib +s kirwel.dat) >/dev/null
  (cd "$d" && win cmd /c attrib kirwel.dat) >"$d.attrib-before"
  (cd "$d" && win "$file_security" get kirwel.dat) >"$d.security-before"
  flags=$(head -c 12 "$d.attrib-before")
  check "the board is marked hidden and system ($flags)" [ "${flags//[^HS]/}" = SH ]
  exchange "$d" 1 4
  check "the exchange exits 0 (got $status)" [ "$status" = 0 ]
  check "the exchange is on disk" cmp -s "$fixtures/14" "$d/kirwel.dat"
  (cd "$d" && win cmd /c attrib kirwel.dat) >"$d.attrib-after"
  (cd "$d" && win "$file_security" get kirwel.dat) >"$d.security-after"
  check "the attributes are kept: $(tr -d '\r' <"$d.attrib-after")" cmp -s "$d.attrib-before" "$d.attrib-after"
  check "the security can be read" [ -s "$d.security-before" ]
  check "the security is kept: $(tr -d '\r' <"$d.security-after")" cmp -s "$d.security-before" "$d.security-after"
  ;;

wide-names)
  swap_menus "$sample" "$fixtures/14" 1 4
  root=$(scratch)
  for name in 'Доска' '日本' 'Доска/日本'; do
    d=$root/$name
    fresh_board "$sample" "$d"
    own "$root"
    exchange "$d" 1 4
    check "in $name: the exchange is made" grep -q "^$(switching 1 4)" "$d.out"
    check "in $name: the exchange exits 0 (got $status)" [ "$status" = 0 ]
    check "in $name: the exchange is on disk" cmp -s "$fixtures/14" "$d/kirwel.dat"
    check "in $name: no temporary file left ($(listing "$d"))" [ "$(listing "$d")" = "kirwel.dat " ]
  done
  ;;

long-directory)
  # Wine shows a directory as Z: and its host path. Past 259 characters
  # wine cannot make it the working directory at all and starts the
  # program elsewhere, so the lengths tried end there; the temporary name
  # is 19 characters longer than the directory, the board's 11.
  swap_menus "$sample" "$fixtures/14" 1 4
  for length in $(seq 230 2 258); do
    base=$(scratch)
    d=$base
    while [ $((${#d} + 2)) -lt "$length" ]; do
      step=$((length - ${#d} - 3))
      [ "$step" -gt 60 ] && step=60
      d=$d/$(printf '%*s' "$step" '' | tr ' ' d)
    done
    fresh_board "$sample" "$d"
    own "$base"
    exchange "$d" 1 4
    check "directory of $((${#d} + 2)) characters: the exchange is made" grep -q "^$(switching 1 4)" "$d.out"
    check "directory of $((${#d} + 2)) characters: the exchange exits 0 (got $status)" [ "$status" = 0 ]
    check "directory of $((${#d} + 2)) characters: the exchange is on disk" cmp -s "$fixtures/14" "$d/kirwel.dat"
    check "directory of $((${#d} + 2)) characters: no temporary file left ($(listing "$d"))" \
      [ "$(listing "$d")" = "kirwel.dat " ]
  done
  ;;

*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
finish
