#!/usr/bin/env bash
# A board longer than 2 GiB: its image is exchanged and what
# follows stays where it was, up to the last byte past the 2 GiB mark. The
# tail is sparse, so the file costs a few blocks; a build whose file offsets
# are 32 bits wide cannot open it at all. Where the document reads the
# whole file at the processor's own speed (no qemu), --json names its full
# size and --apply --dry-run takes that document as the board's: no size is
# held in 32 bits on the way.
#   large_file.sh SYSTEM (Linux or Windows)
. "$(dirname "$0")/harness.sh"
system=$1
work=$(scratch) || exit 1
dir=$work/board
mkdir "$dir"
size=$((2 * 1024 * 1024 * 1024 + board_size + 4096))
# On Linux the save copies only the tail's data and leaves its hole a hole,
# so where the file system has holes the board and its copy cost a few
# blocks each. Where it has none, both take their full length. On Windows
# the tail is copied as it reads, its hole as zeros: the replacement takes
# its full length. Skip where that much room is not there.
truncate -s 1G "$work/probe"
holes=no
[ "$(stat -c %b "$work/probe")" = 0 ] && holes=yes
rm -f "$work/probe"
free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
need_kib=0
[ $holes = no ] && need_kib=$((size / 1024))
[ $holes = no ] || [ "$system" = Windows ] && need_kib=$((need_kib + size / 1024))
if [ "${free_kib:-0}" -lt $((need_kib + 65536)) ]; then
  skip_all "the file system of $dir has only ${free_kib} KiB free, and the save needs $need_kib KiB"
fi

head -c "$board_size" /dev/urandom >"$dir/kirwel.dat"
printf 'the tail past 2 GiB' | dd of="$dir/kirwel.dat" bs=1 seek=$((size - 19)) conv=notrunc status=none
head -c "$board_size" "$dir/kirwel.dat" >"$work/before.dat"
# Under wine run as root, the wrapper runs the program as an unprivileged
# user, whose the board and its directory must be.
[ "$system" = Windows ] && [ "$(id -u)" = 0 ] && chown -R "${KSWITCH_WINE_USER:-nobody}" "$dir"
# shellcheck disable=SC2086
(cd "$dir" && $KSWITCH_EMULATOR "$KSWITCH" /fm=0 /tm=5) >"$work/out" 2>"$work/err"
status=$?
check "the exchange ends with status 0 (it was $status)" [ $status = 0 ]
# shellcheck disable=SC2059
check "standard error says the board's length, $size bytes, and nothing else" \
  [ "$(tr -d '\r' <"$work/err")" = "$message_prefix$(printf "$message_board_long" "$size")" ]
check "the output says what was exchanged" grep -qx "$(switching 0 5)"$'\r\\?' "$work/out"
check "the board keeps its length of $size bytes" [ "$(stat -c %s "$dir/kirwel.dat")" = $size ]
check "the tail's last bytes are still at the end" \
  [ "$(tail -c 19 "$dir/kirwel.dat")" = 'the tail past 2 GiB' ]
check "the hole between the board and the tail's last bytes is still all zero" \
  cmp -s -n $((size - board_size - 19)) <(tail -c +$((board_size + 1)) "$dir/kirwel.dat") /dev/zero
if [ $holes = yes ] && [ "$system" != Windows ]; then
  allocated=$(($(stat -c %b "$dir/kirwel.dat") * $(stat -c %B "$dir/kirwel.dat")))
  check "the saved board's hole is still a hole ($allocated bytes on disk)" [ "$allocated" -lt $((64 << 20)) ]
fi
check "the image changed" eval '! cmp -s -n "$board_size" "$dir/kirwel.dat" "$work/before.dat"'

case ${KSWITCH_EMULATOR:-} in
  *qemu*) ;;
  *)
    # shellcheck disable=SC2086
    (cd "$dir" && $KSWITCH_EMULATOR "$KSWITCH" --json) >"$work/board.json" 2>"$work/err"
    status=$?
    check "--json ends with status 0 (it was $status)" [ $status = 0 ]
    check "--json names the board's size of $size bytes" grep -q "^    \"size\": $size,"$'\r\\?$' "$work/board.json"
    before=$(stat -c '%s %Y %i' "$dir/kirwel.dat")
    # shellcheck disable=SC2086
    (cd "$dir" && $KSWITCH_EMULATOR "$KSWITCH" --apply - --dry-run) <"$work/board.json" >"$work/out" 2>"$work/err"
    status=$?
    check "--apply --dry-run of the board's own document ends with status 0 (it was $status): $(head -c 300 "$work/err")" \
      [ $status = 0 ]
    check "--apply --dry-run left the board as it was" [ "$(stat -c '%s %Y %i' "$dir/kirwel.dat")" = "$before" ]
    ;;
esac
finish
