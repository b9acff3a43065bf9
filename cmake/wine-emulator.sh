#!/usr/bin/env bash
# Runs a Windows program under wine for the Windows cross builds' tests
# (CMAKE_CROSSCOMPILING_EMULATOR):
#   wine-emulator.sh PREFIXES ARCH PROGRAM.exe ARGS...
# PREFIXES is the build tree's own folder of wine prefixes (the build passes
# it), so that no two build trees share a prefix or a wineserver. ARCH is
# the Windows the prefixes are: win64 (64-bit Windows, run by wine64), or
# win32 (32-bit Windows, which runs no 64-bit program, run by the 32-bit
# wine of Debian's wine32).
#
# Wine run by root may write through a file's read-only attribute, since it
# asks only the host's permissions, and root passes those. The tests are
# meant to see what a Windows user sees, so as root the program runs as an
# unprivileged user instead ($KSWITCH_WINE_USER, nobody by default; the
# directory it runs in must be one that user may write; a program that user
# cannot even read, in a build tree it may not enter, runs as root). Run by
# anyone else, wine runs as that user.
#
# Each user gets a prefix of its own in PREFIXES, and so does each machine
# a check names in $KSWITCH_WINE_MACHINE (one by default; a check of two
# machines on one folder names a second). A prefix is made on first use,
# under a lock, so tests started together make it once; it is made under
# another name and renamed into place once wine has set it up in full, so a
# run cut short leaves no half-made prefix for every later run to fail on.
# Making one takes seconds, more for a 64-bit prefix where wine's 32-bit
# half is installed too (it sets up both): KSWITCH_WINE_PREPARE=1 makes the
# prefix and starts its wineserver, and runs no program, for the fixture
# that does so before any check that times a run.
# Headless and silent: no display, no debug channels, no offer to install
# the .NET or HTML engines. KSWITCH_WINE_WHERE=1 prints where the prefix
# lies instead of running the program. Standard input, output, error and the exit
# status are the program's own.
set -u

if [ $# -lt 3 ]; then
  echo "usage: wine-emulator.sh PREFIXES win32|win64 PROGRAM.exe ARGS..." >&2
  exit 127
fi
prefixes=$1 arch=$2
shift 2
case $arch in
  win64) wine=${KSWITCH_WINE:-/usr/lib/wine/wine64} ;;
  win32) wine=${KSWITCH_WINE:-/usr/lib/wine/wine} ;;
  *) echo "wine-emulator.sh: the prefixes are win32 or win64, not $arch" >&2; exit 127 ;;
esac
# One wineserver serves both kinds of prefix: the 64-bit one where it is
# installed, as Debian's own wine starts it.
wineserver=$(dirname "$wine")/wineserver64
[ -x "$wineserver" ] || wineserver=$(dirname "$wine")/wineserver32
if [ ! -x "$wine" ]; then
  echo "wine-emulator.sh: no wine at $wine" >&2
  exit 127
fi

as_user=()
uid=$(id -u)
gid=$(id -g)
if [ "$uid" = 0 ]; then
  user=${KSWITCH_WINE_USER:-nobody}
  user_uid=$(id -u "$user") && user_gid=$(id -g "$user") || exit 127
  switch=(setpriv --reuid="$user_uid" --regid="$user_gid" --clear-groups --)
  # A build tree inside a directory that the user may not enter (a clone
  # under /root) leaves wine run by root as the only way to run it at all.
  case $1 in
    */*) "${switch[@]}" test -r "$1" && as_user=("${switch[@]}") ;;
    *) as_user=("${switch[@]}") ;;
  esac
  [ ${#as_user[@]} -gt 0 ] && uid=$user_uid gid=$user_gid
fi

# Wine reads the host's file names in the locale's character set; in the
# C locale of a test a directory named outside ASCII could not even be the
# working directory.
case $(locale charmap 2>/dev/null) in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

# A build tree that the user may not enter (a clone in a private folder)
# cannot hold that user's prefixes: they lie in a folder of this tree's own
# below $TMPDIR instead, named after the tree's folder.
if [ ${#as_user[@]} -gt 0 ] && ! "${as_user[@]}" test -x "$(dirname "$prefixes")"; then
  prefixes=${TMPDIR:-/tmp}/kswitch-wine-$(printf '%s' "$prefixes" | cksum | cut -d' ' -f1)
fi

machine=${KSWITCH_WINE_MACHINE:-1}
case $machine in
  *[!a-z0-9-]* | '') echo "wine-emulator.sh: a machine is named in lower-case letters, digits and -" >&2; exit 127 ;;
esac
here=$prefixes/machine-$machine-uid-$uid
# KSWITCH_WINE_WHERE=1: prints the folder of the prefix the program would
# run in, and runs nothing (a check that removes a user's prefix asks here).
if [ "${KSWITCH_WINE_WHERE:-}" = 1 ]; then
  printf '%s\n' "$here"
  exit 0
fi
# The prefix's home folder is where the prefix's own links point: it keeps
# its name from the start, and only the prefix is made under another. Wine
# keeps its wineserver's socket below $TMPDIR: every run of a prefix must
# find the same one whatever the caller's TMPDIR, so it lies beside the
# prefix too.
wine_env=(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$here/home" TMPDIR="$here/tmp" WINEARCH="$arch" WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml=")
# run_as PREFIX COMMAND...: runs the command with that prefix, as the user
# the program runs as.
run_as() {
  local prefix=$1
  shift
  "${wine_env[@]}" WINEPREFIX="$prefix" "${as_user[@]}" "$@"
}

mkdir -p "$prefixes" || exit 127
exec 9>>"$here.lock"
flock 9
if [ ! -d "$here/tmp" ]; then
  mkdir -p "$here/home" "$here/tmp" || exit 127
  if [ "$(id -u)" = 0 ] && [ "$uid" != 0 ]; then chown "$uid:$gid" "$here" "$here/home" "$here/tmp" || exit 127; fi
  chmod 700 "$here/tmp"
fi
if ! "${as_user[@]}" test -w "$here/tmp"; then
  echo "wine-emulator.sh: uid $uid may not write $here" >&2
  exit 127
fi
if [ ! -d "$here/prefix" ]; then
  # What a run cut short while it made the prefix left.
  rm -rf "$here/prefix.making"
  # What wineboot tells on standard error (that this wine has no 32-bit
  # part, say) is wine's own setup, shown only when it fails.
  if ! run_as "$here/prefix.making" "$wine" wineboot -i >"$here/wineboot.log" 2>&1; then
    cat "$here/wineboot.log" >&2
    exit 127
  fi
  # Until its wineserver is gone the prefix may still be written to.
  run_as "$here/prefix.making" "$wineserver" -w 2>/dev/null
  mv "$here/prefix.making" "$here/prefix" || exit 127
fi
if [ "$(stat -c %u "$here/prefix")" != "$uid" ]; then
  echo "wine-emulator.sh: $here/prefix does not belong to uid $uid" >&2
  exit 127
fi
# Wine starts its system processes (services.exe, winedevice.exe and the
# like) from the first program that comes to a wineserver that has none,
# and they keep that program's standard error open until the wineserver
# ends: ctest would wait for the first check of a run (and for every test
# listing) until the last wine run of the tree is over, and what those
# processes print as they end would land in that check's output. So when
# no wineserver runs for the prefix, one is started here, staying 10 s
# after its last program, and its system processes are started by a run
# of its own whose streams go nowhere; the program comes after.
# The wineserver creates the files its programs make, with its own umask:
# it gets 022 (or $KSWITCH_WINE_SERVER_UMASK), never the umask of the
# check that happened to start it, which would reach the files every other
# check makes through the same prefix until the server ends.
if (umask "${KSWITCH_WINE_SERVER_UMASK:-022}" && run_as "$here/prefix" "$wineserver" -p10 </dev/null >/dev/null 2>&1); then
  run_as "$here/prefix" "$wine" cmd /c exit </dev/null >/dev/null 2>&1
fi
flock -u 9
exec 9>&-
[ "${KSWITCH_WINE_PREPARE:-}" = 1 ] && exit 0


# Once, a GoogleTest program that had passed ended as wine's host-side
# loader failed its own check on the way out ("Inconsistency detected by
# ld.so: dl-fini.c: ... _dl_fini: Assertion ... failed!", SIGABRT), with
# the first programs of a run starting on a fresh wineserver. It did not
# come back in repeated runs, with or without the start above, so its cause
# is not known for sure: the suite's own test programs, which may run again
# at no cost, run once more on exactly that failure. No other program runs
# twice: a second exchange would exchange the menus back.
case ${1##*/} in
  kswitch_*_tests.exe)
    err=$(mktemp "$here/tmp/stderr.XXXXXX") || exit 127
    for try in 1 2; do
      "${wine_env[@]}" WINEPREFIX="$here/prefix" "${as_user[@]}" "$wine" "$@" 2>"$err"
      status=$?
      cat "$err" >&2
      if [ "$try" = 1 ] && [ "$status" = 134 ] &&
        grep -q '^Inconsistency detected by ld.so: dl-fini.c: [0-9]*: _dl_fini: Assertion' "$err"; then
        echo "wine-emulator.sh: wine's loader failed as $1 ended; running it once more" >&2
        continue
      fi
      break
    done
    rm -f "$err"
    exit "$status"
    ;;
esac
exec "${wine_env[@]}" WINEPREFIX="$here/prefix" "${as_user[@]}" "$wine" "$@"
