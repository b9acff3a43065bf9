#!/usr/bin/env bash
# A board longer than 2 GiB: its first 86,400 bytes are exchanged and what
# follows stays where it was, up to the last byte past the 2 GiB mark. The
# tail is sparse, so the file costs a few blocks; a build whose file offsets
# are 32 bits wide cannot open it at all.
. "$(dirname "$0")/../lib/harness.sh"
work=$(scratch)
dir=$work/board
mkdir "$dir"
size=$((2 * 1024 * 1024 * 1024 + 86400 + 4096))
# Until the save copies a sparse tail as holes, the copy takes its full
# length on disk: skip where that much room is not there.
free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
if [ "${free_kib:-0}" -lt $((2 * (size / 1024) + 65536)) ]; then
  skip_all "the file system of $dir has only ${free_kib} KiB free"
fi

head -c 86400 /dev/urandom >"$dir/kirwel.dat"
printf 'the tail past 2 GiB' | dd of="$dir/kirwel.dat" bs=1 seek=$((size - 19)) conv=notrunc status=none
head -c 86400 "$dir/kirwel.dat" >"$work/before.dat"
# shellcheck disable=SC2086
(cd "$dir" && $KSWITCH_EMULATOR "$KSWITCH" /fm=0 /tm=5) >"$work/out" 2>"$work/err"
status=$?
check "the exchange ends with status 0 (it was $status)" [ $status = 0 ]
check "nothing on standard error" [ ! -s "$work/err" ]
check "the output says what was exchanged" grep -qx 'Switching 5 with 0' "$work/out"
check "the board keeps its length of $size bytes" [ "$(stat -c %s "$dir/kirwel.dat")" = $size ]
check "the tail's last bytes are still at the end" \
  [ "$(tail -c 19 "$dir/kirwel.dat")" = 'the tail past 2 GiB' ]
check "the hole between the board and the tail's last bytes is still all zero" \
  cmp -s -n $((size - 86400 - 19)) <(tail -c +86401 "$dir/kirwel.dat") /dev/zero
check "the first 86,400 bytes changed" eval '! cmp -s -n 86400 "$dir/kirwel.dat" "$work/before.dat"'
finish
