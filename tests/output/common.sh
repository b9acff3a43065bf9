# Sourced by the checks in this directory, after tests/lib/harness.sh: the
# tool started as the build gives it, boards in scratch directories, and the
# results of one run.

sample=$KSWITCH_SOURCE_DIR/examples/kirwel.dat
banner='KIRWEL Switch V2.0 for Torvel 7.0'

# The scratch directory of this check.
work=$(scratch)

# A fresh directory holding a copy of the sample board; prints its name.
new_board() {
  local d
  d=$(mktemp -d "$work/board.XXXXXX") && cp "$sample" "$d/kirwel.dat" && echo "$d"
}

# The sample board after /fm=1 /tm=4, and what that run prints, from a run
# whose output works: the cases below must save exactly this file.
reference=$(new_board)
(cd "$reference" && $KSWITCH_EMULATOR "$KSWITCH" /fm=1 /tm=4 >"$work/reference.out" 2>"$work/reference.err")
[ $? -eq 0 ] && [ ! -s "$work/reference.err" ] || bad "the reference exchange did not work"
exchanged=$reference/kirwel.dat

# Whether a file holds exactly the bytes of another.
same_file() { cmp -s "$1" "$2"; }

# Whether a file holds exactly one line: the given text.
one_line() { [ "$(cat "$1")" = "$2" ] && [ "$(wc -l <"$1")" -eq 1 ]; }
