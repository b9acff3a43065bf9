#!/usr/bin/env bash
# The wine prefix the checks of a Windows build run kswitch.exe in, made
# before any of them starts (every check of the build requires this one, a
# CTest fixture): making a prefix takes seconds, more for a 64-bit one beside
# wine's 32-bit half, and a check that times a run must not pay for it. The
# prefix is the Windows the program is built for: a 32-bit program's is a
# 32-bit Windows (WINEARCH=win32, no 64-bit half), a 64-bit one's a 64-bit
# Windows; in it the program starts and prints its banner.
. "$(dirname "$0")/harness.sh"
case ${KSWITCH_EMULATOR:-} in
  */wine-emulator.sh*) ;;
  *) skip_all "kswitch.exe runs here only under the wine wrapper" ;;
esac
read -ra emulator <<<"$KSWITCH_EMULATOR"

# The machine a Windows program is for: the PE header's first field, found
# through the offset at 0x3c.
u32_at() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; }
u16_at() { od -An -tx2 -j"$2" -N2 "$1" | tr -d ' '; }
pe_at=$(u32_at "$KSWITCH" 60)
case $(u16_at "$KSWITCH" $((pe_at + 4))) in
  014c) windows=win32 ;;
  8664) windows=win64 ;;
  *) bad "$KSWITCH is neither a 32-bit nor a 64-bit x86 Windows program"; finish ;;
esac

started=$SECONDS
env KSWITCH_WINE_PREPARE=1 "${emulator[@]}" "$KSWITCH"
status=$?
echo "the prefix was ready in $((SECONDS - started)) s"
check "the wine wrapper made no prefix (status $status)" [ "$status" = 0 ]
where=$(env KSWITCH_WINE_WHERE=1 "${emulator[@]}" "$KSWITCH")
arch=$(sed -n 's/^#arch=//p' "$where/prefix/system.reg" 2>/dev/null)
check "the prefix for a $windows program is ${arch:-none}" [ "$arch" = "$windows" ]

work=$(scratch) || exit 1
"${emulator[@]}" "$KSWITCH" --version >"$work/out" 2>"$work/err"
status=$?
check "kswitch.exe --version ends with status $status" [ "$status" = 0 ]
# The banner, then the tool's own version, each line ended by CR LF.
version_printed() {
  # shellcheck disable=SC2059 # the message is a printf format
  [ "$(head -n 1 "$1")" = "$banner"$'\r' ] && [ "$(wc -l <"$1")" = 2 ] &&
    grep -qx "$(printf "$message_tool_version" '[0-9][0-9.]*')"$'\r' "$1"
}
check "kswitch.exe --version prints $(head -c 200 "$work/out" | od -An -c | tr -s ' ' | head -c 300)" \
  version_printed "$work/out"
check "kswitch.exe --version writes on standard error" [ ! -s "$work/err" ]
finish
