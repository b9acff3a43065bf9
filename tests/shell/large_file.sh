#!/usr/bin/env bash
# A board longer than 2 GiB: its image is exchanged and what
# follows stays where it was, up to the last byte past the 2 GiB mark. The
# tail is sparse, so the file costs a few blocks; a build whose file offsets
# are 32 bits wide cannot open it at all.
. "$(dirname "$0")/harness.sh"
work=$(scratch)
dir=$work/board
mkdir "$dir"
size=$((2 * 1024 * 1024 * 1024 + board_size + 4096))
# The save copies only the tail's data and leaves its hole a hole, so where
# the file system has holes the board and its copy cost a few blocks each.
# Where it has none, both take their full length: skip where that much room
# is not there.
truncate -s 1G "$work/probe"
holes=no
[ "$(stat -c %b "$work/probe")" = 0 ] && holes=yes
rm -f "$work/probe"
free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
if [ $holes = no ] && [ "${free_kib:-0}" -lt $((2 * (size / 1024) + 65536)) ]; then
  skip_all "the file system of $dir has no holes and only ${free_kib} KiB free"
fi

head -c "$board_size" /dev/urandom >"$dir/kirwel.dat"
printf 'the tail past 2 GiB' | dd of="$dir/kirwel.dat" bs=1 seek=$((size - 19)) conv=notrunc status=none
head -c "$board_size" "$dir/kirwel.dat" >"$work/before.dat"
# shellcheck disable=SC2086
(cd "$dir" && $KSWITCH_EMULATOR "$KSWITCH" /fm=0 /tm=5) >"$work/out" 2>"$work/err"
status=$?
check "the exchange ends with status 0 (it was $status)" [ $status = 0 ]
# shellcheck disable=SC2059
check "standard error says the board's length, $size bytes, and nothing else" \
  [ "$(cat "$work/err")" = "$message_prefix$(printf "$message_board_long" "$size")" ]
check "the output says what was exchanged" grep -qx "$(switching 0 5)" "$work/out"
check "the board keeps its length of $size bytes" [ "$(stat -c %s "$dir/kirwel.dat")" = $size ]
check "the tail's last bytes are still at the end" \
  [ "$(tail -c 19 "$dir/kirwel.dat")" = 'the tail past 2 GiB' ]
check "the hole between the board and the tail's last bytes is still all zero" \
  cmp -s -n $((size - board_size - 19)) <(tail -c +$((board_size + 1)) "$dir/kirwel.dat") /dev/zero
if [ $holes = yes ]; then
  allocated=$(($(stat -c %b "$dir/kirwel.dat") * $(stat -c %B "$dir/kirwel.dat")))
  check "the saved board's hole is still a hole ($allocated bytes on disk)" [ "$allocated" -lt $((64 << 20)) ]
fi
check "the image changed" eval '! cmp -s -n "$board_size" "$dir/kirwel.dat" "$work/before.dat"'
finish
