#!/usr/bin/env bash
# A cross build's tool against the native one: same_as_native.sh REFERENCE
# SYSTEM BYTE-ORDER. kirwel.dat is little-endian on every host, so the tool
# built for another processor or system (run under its emulator) must print
# the same report and JSON document, end with the same status and leave the
# same bytes on disk as a native build of the same sources, for the sample
# board, for random bytes and for bytes all FF. On Windows only the line ends differ: CR LF from the text stream.
. "$(dirname "$0")/harness.sh"
reference=$1 system=$2 byte_order=$3
[ -n "$KSWITCH_EMULATOR" ] || skip_all "not a cross build"
[ -n "$reference" ] && [ -x "$reference" ] ||
  skip_all "no native kswitch to compare with (build the default preset first, or set KSWITCH_REFERENCE_TOOL)"

work=$(scratch) || exit 1
# On an ELF file, byte 5 tells the byte order the program was built for:
# make sure this is the target's program and not a host one.
if [ "$system" = Linux ]; then
  want=01
  [ "$byte_order" = big ] && want=02
  check "$KSWITCH is a $byte_order-endian program" [ "$(od -An -tx1 -j5 -N1 "$KSWITCH" | tr -d ' ')" = $want ]
fi

# Under wine run as root, the wrapper runs the program as an unprivileged
# user, which must be able to write the directory it saves in.
wine_user=${KSWITCH_WINE_USER:-nobody}
give_away() { [ "$system" = Windows ] && [ "$(id -u)" = 0 ] && chown -R "$wine_user" "$1"; }
# A fixed random board, kept with the results when the check fails.
head -c "$board_size" /dev/urandom >"$work/random.dat"
# Every byte FF: every word -1 or 65535, no text ends before its field does.
head -c "$board_size" /dev/zero | tr '\0' '\377' >"$work/ones.dat"

# run NAME INPUT ARGS...: runs both tools in directories of their own, each
# on a copy of INPUT named kirwel.dat; keeps their output, status, standard
# error and the file they leave.
run() {
  local name=$1 input=$2 side status
  shift 2
  for side in native emulated; do
    local dir="$work/$name.$side"
    mkdir "$dir"
    cp "$input" "$dir/kirwel.dat"
    give_away "$dir"
    status=0
    if [ $side = native ]; then
      (cd "$dir" && "$reference" "$@") >"$work/$name.$side.out" 2>"$work/$name.$side.err" || status=$?
      # The text stream of a Windows program ends its lines in CR LF.
      if [ "$system" = Windows ]; then
        sed 's/$/\r/' "$work/$name.$side.out" >"$work/$name.$side.crlf" && mv "$work/$name.$side.crlf" "$work/$name.$side.out"
      fi
    else
      # shellcheck disable=SC2086
      (cd "$dir" && $KSWITCH_EMULATOR "$KSWITCH" "$@") >"$work/$name.$side.out" 2>"$work/$name.$side.err" || status=$?
    fi
    echo "$status" >"$work/$name.$side.status"
  done
}

# same NAME WHAT: the two tools' WHAT (out, status, or file) are byte for
# byte the same, and neither wrote to standard error.
same() {
  local name=$1 what=$2 a b
  if [ "$what" = file ]; then
    a="$work/$name.native/kirwel.dat" b="$work/$name.emulated/kirwel.dat"
  else
    a="$work/$name.native.$what" b="$work/$name.emulated.$what"
  fi
  begin "$name: $what the same as the native tool's"
  cmp "$a" "$b" || bad "the $what differs"
  [ -s "$work/$name.native.err" ] && bad "the native tool wrote on standard error"
  [ -s "$work/$name.emulated.err" ] && bad "the $system tool wrote on standard error: $(head -c 300 "$work/$name.emulated.err")"
  end
}

# saved NAME ORIGINAL: the same files prove nothing unless the exchange
# really changed the file.
saved() {
  if [ "$(cat "$work/$1.emulated.status")" != 0 ] || cmp -s "$work/$1.emulated/kirwel.dat" "$2"; then
    bad "$1: the exchange failed or left the file as it was"
  else
    check "$1: the exchange was saved" true
  fi
}

sample=$KSWITCH_SOURCE_DIR/examples/kirwel.dat
run sample-report "$sample"
same sample-report out
same sample-report status
run random-report "$work/random.dat"
same random-report out
same random-report status
run ones-report "$work/ones.dat"
same ones-report out
same ones-report status
run sample-exchange "$sample" /fm=1 /tm=4
same sample-exchange out
same sample-exchange file
saved sample-exchange "$sample"
run random-exchange "$work/random.dat" /fm=0 /tm=5
same random-exchange out
same random-exchange file
saved random-exchange "$work/random.dat"
# The JSON document: the same bytes, but for the line ends of the text stream.
run sample-json "$sample" --json
same sample-json out
same sample-json status
run random-json "$work/random.dat" --json
same random-json out
same random-json status
run ones-json "$work/ones.dat" --json
same ones-json out

if [ "$harness_failed" -gt 0 ]; then
  keep=${TMPDIR:-/tmp}/kswitch-same-as-native.$$
  cp -r "$work" "$keep" && echo "the runs are kept in $keep"
fi
finish
