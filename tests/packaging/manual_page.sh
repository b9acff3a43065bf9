# The manual page: groff finds nothing to warn about, man shows every
# section, and every message and exit status it quotes is the tool's own.
. "$(dirname "$0")/common.sh"
need_programs groff man

page=$KSWITCH_SOURCE_DIR/kswitch.1
warnings=$(groff -ww -z -man "$page" 2>&1)
check "groff -ww warns about kswitch.1: $warnings" test -z "$warnings"

# Wide enough that no paragraph wraps, so each sentence is on one line.
MANWIDTH=2000 man "$page" >"$work/man.txt" 2>"$work/man.err"
check "man $page: $(cat "$work/man.err")" test -s "$work/man.txt"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS REPORT JSON APPLY SAFETY "EXIT STATUS" FILES NOTES EXAMPLES "SEE ALSO"; do
  check "man shows no $section section" grep -qx "$section" "$work/man.txt"
done
tr -s ' ' <"$work/man.txt" >"$work/man.flat"

dir=$(board)
# says <status> <message> <arguments...>: the tool prints the message with
# that status, and the page quotes the message. With $blocks set, the run
# may write files of at most that many blocks.
says() {
  local want=$1 message=$2 out status
  shift 2
  out=$(cd "$dir" && { [ -z "${blocks:-}" ] || ulimit -f "$blocks"; } && tool "$@")
  status=$?
  check "kswitch $*: status $status, the page says $want" test "$status" = "$want"
  check "kswitch $* does not print '$message'" grep -qxF -- "$message" <<<"$out"
  check "the page does not quote '$message'" grep -qF -- "$message" "$work/man.flat"
}
says 0 "$banner"
says 0 "$message_missing_option" /fm=1
says 0 "$message_try_help" /fm=-1 /tm=2
says 0 "$message_missing_option" /fm=65535 /tm=2
says 0 "$message_out_of_range" /fm=6 /tm=1
says 0 "${message_usage%%$'\n'*}" /fm=1 /HELP /tm=2
# tells <status> <message> <arguments...>: the same for a --json run, whose
# messages are on standard error; tells_with <option> ... for a run of
# another option that speaks there (--apply).
tells_with() {
  local option=$1 want=$2 message=$3 err status
  shift 3
  err=$(cd "$dir" && { [ -z "${blocks:-}" ] || ulimit -f "$blocks"; } && tool "$option" "$@" 2>&1 >/dev/null)
  status=$?
  check "kswitch $option $*: status $status, the page says $want" test "$status" = "$want"
  check "kswitch $option $* does not say '$message'" grep -qxF -- "$message" <<<"$err"
  check "the page does not quote '$message'" grep -qF -- "$message" "$work/man.flat"
}
tells() { tells_with --json "$@"; }
tells 1 "$message_prefix$message_missing_option" /fm=1
tells 1 "$message_prefix$message_try_help" /tm=3
tells 1 "$message_prefix$message_out_of_range" /fm=6 /tm=1
blocks=40 tells 1 "$message_prefix$message_cannot_write" /fm=1 /tm=4
# 40 blocks are too few for the saved file, so the exchange is refused.
blocks=40 says 1 "$message_cannot_write" /fm=1 /tm=4
rm "$dir/kirwel.dat"
says 0 "$message_cannot_find" /fm=1 /tm=4
tells 1 "$message_prefix$message_cannot_find"

# The same for --apply runs.
dir=$(board)
(cd "$dir" && tool --json) >"$work/printed.json"
tells_with --apply 1 "$message_prefix$message_apply_alone" "$work/printed.json" /fm=1 /tm=4
printf x >>"$dir/kirwel.dat"
tells_with --apply 1 "$message_prefix$message_changed_since_printed" "$work/printed.json"

lines=$(cd "$(board)" && tool | wc -l)
check "the report has $((lines - 1)) lines after the banner, the page says otherwise" \
  grep -qF "has $((lines - 1)) lines" "$work/man.flat"
finish
