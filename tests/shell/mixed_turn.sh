# Linux and Windows exchanges of one board take one turn: the native
# kswitch and kswitch.exe under wine, started together on one folder, wait
# for each other, so that none is refused and none is lost:
#   mixed_turn.sh AT_ONCE NATIVE_KSWITCH
# AT_ONCE is 2 (one native run and one under wine, in each round) or 4
# (two of each). NATIVE_KSWITCH is the native build's tool (the cross
# build's KSWITCH_REFERENCE_TOOL); without one the check is skipped. It
# runs 100 rounds ($KSWITCH_MIXED_ROUNDS, when set, instead). Run by
# root, both run as the wine wrapper's unprivileged user, as one user of
# both systems would, in directories that user owns.
. "$(dirname "$0")/harness.sh"

at_once=$1
native=${2:-}

[ -n "${KSWITCH_EMULATOR:-}" ] || skip_all "kswitch.exe runs here only under the wine wrapper"
if [ -z "$native" ] || [ ! -x "$native" ]; then
  skip_all "no native kswitch to run beside kswitch.exe (build the default preset first, or set KSWITCH_REFERENCE_TOOL)"
fi
read -ra emulator <<<"$KSWITCH_EMULATOR"

wine_user=$(id -un)
as_user=()
if [ "$(id -u)" = 0 ]; then
  wine_user=${KSWITCH_WINE_USER:-nobody}
  as_user=(setpriv --reuid="$(id -u "$wine_user")" --regid="$(id -g "$wine_user")" --clear-groups --)
fi

# Both programs run from copies in a directory every user may enter: the
# build trees may sit where the wine user cannot.
programs=$(scratch)
cp "$KSWITCH" "$native" "$programs/"
chmod 755 "$programs"/*
windows_tool=$programs/$(basename "$KSWITCH")
native_tool=$programs/$(basename "$native")

# A tail of 8 MiB, copied by every save, keeps each exchange's load and
# rename far enough apart for the others to come in between.
fixtures=$(scratch)
head -c $((board_size + (8 << 20))) /dev/urandom >"$fixtures/board"
dd if="$sample" of="$fixtures/board" conv=notrunc status=none
mapfile -t original_menus < <(menus_of "$fixtures/board")

# The runs of a round: native ones at even places, Windows ones at odd.
pairs=("0 1" "2 3")
[ "$at_once" = 4 ] && pairs+=("4 5" "1 2")
rounds=${KSWITCH_MIXED_ROUNDS:-100}

# The prefix made before the first round: a run that waits for its prefix
# to be made would start alone. A Windows run takes far longer to start
# than a native one, which would be over before the other even looked for
# its turn: the native runs start later, each round at other moments spread
# over as long as one Windows exchange takes here, timed now.
(cd "$fixtures" && "${emulator[@]}" cmd /c ver) >/dev/null 2>&1
cp "$fixtures/board" "$fixtures/kirwel.dat"
[ "$(id -u)" = 0 ] && chown -R "$wine_user:$(id -g "$wine_user")" "$fixtures"
started=$(date +%s%N)
(cd "$fixtures" && "${emulator[@]}" "$windows_tool" /fm=0 /tm=1) >/dev/null 2>&1 ||
  skip_all "kswitch.exe cannot exchange here"
span=$((($(date +%s%N) - started) / 1000000 + 1))

lost=0 saved=0 refused=0 others=0 leftovers=0 shown=()
native_ms=0 windows_ms=0 native_runs=0 windows_runs=0
for ((round = 1; round <= rounds; round++)); do
  d=$(scratch)
  cp "$fixtures/board" "$d/kirwel.dat"
  [ "$(id -u)" = 0 ] && chown -R "$wine_user:$(id -g "$wine_user")" "$d"
  pids=()
  for ((r = 0; r < ${#pairs[@]}; r++)); do
    read -r a b <<<"${pairs[r]}"
    run=("${as_user[@]}" "$native_tool")
    delay=$(((round * 37 + r * 53) % span))
    [ $((r % 2)) = 1 ] && run=("${emulator[@]}" "$windows_tool") delay=0
    (
      sleep "$(printf '0.%03d' "$delay")"
      run_timed "$d" "$r" "${run[@]}" "/fm=$a" "/tm=$b"
    ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  done_pairs=()
  for ((r = 0; r < ${#pairs[@]}; r++)); do
    read -r status took <"$d.run$r"
    if [ $((r % 2)) = 0 ]; then
      native_ms=$((native_ms + took)) native_runs=$((native_runs + 1))
    else
      windows_ms=$((windows_ms + took)) windows_runs=$((windows_runs + 1))
    fi
    last=$(tr -d '\r' <"$d.out$r" | tail -1)
    if [ "$status" = 0 ]; then
      done_pairs+=("${pairs[r]}")
      continue
    fi
    # Refused with the board's own message, or anything else: both count,
    # and the first few are shown whole.
    if [ "$status" = 1 ] && [ "$last" = "$message_cannot_write" ]; then
      refused=$((refused + 1))
    else
      others=$((others + 1))
    fi
    [ ${#shown[@]} -lt 4 ] &&
      shown+=("round $round, $([ $((r % 2)) = 0 ] && echo native || echo windows) run $r: status $status, output: $(tr -d '\r' <"$d.out$r" | tail -3 | tr '\n' '|') error: $(tr -d '\r' <"$d.err$r" | tr '\n' '|') folder: $(ls -A "$d" | tr '\n' ' ')")
  done
  saved=$((saved + ${#done_pairs[@]}))
  round_lost=$(lost_exchanges "$d/kirwel.dat" "${done_pairs[@]}")
  lost=$((lost + round_lost))
  # What stays beside the board: the lock file of the Windows turn; the
  # Linux one goes with its exchange.
  [ "$(ls -A "$d" | tr '\n' ' ')" = "kirwel.dat kirwel.dat.lck " ] || leftovers=$((leftovers + 1))
  rm -rf "$d" "$d".*
done
runs=$((rounds * ${#pairs[@]}))
echo "$at_once at once, $rounds rounds: exchanges that exited 0: $saved of $runs; refused: $refused; other ends: $others;" \
  "lost: $lost; mean run: native $((native_ms / native_runs)) ms, windows $((windows_ms / windows_runs)) ms"
[ ${#shown[@]} -eq 0 ] || printf 'not saved: %s\n' "${shown[@]}"
check "no exchange that exited 0 is lost ($lost of $saved lost)" [ "$lost" = 0 ]
check "no exchange is refused ($refused of $runs refused, $others ended otherwise)" [ $((refused + others)) = 0 ]
check "something else than the board and its lock file was left in $leftovers of $rounds rounds" [ "$leftovers" = 0 ]
finish
