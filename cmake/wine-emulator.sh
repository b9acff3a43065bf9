#!/usr/bin/env bash
# Runs a Windows program under wine for the Windows cross build's tests
# (CMAKE_CROSSCOMPILING_EMULATOR): wine-emulator.sh PROGRAM.exe ARGS...
#
# Wine run by root may write through a file's read-only attribute, since it
# asks only the host's permissions, and root passes those. The tests are
# meant to see what a Windows user sees, so as root the program runs as an
# unprivileged user instead ($KSWITCH_WINE_USER, nobody by default; the
# directory it runs in must be one that user may write; a program that user
# cannot even read, in a build tree it may not enter, runs as root). Run by anyone
# else, wine runs as that user.
#
# Each user gets a wine prefix of its own, made on first use (under a lock,
# so tests started together make it once), headless and silent: no display,
# no debug channels, no offer to install the .NET or HTML engines. Standard
# input, output, error and the exit status are the program's own.
set -u

wine=${KSWITCH_WINE:-/usr/lib/wine/wine64}
if [ ! -x "$wine" ]; then
  echo "wine-emulator.sh: no wine at $wine" >&2
  exit 127
fi

as_user=()
uid=$(id -u)
if [ "$uid" = 0 ]; then
  user=${KSWITCH_WINE_USER:-nobody}
  user_uid=$(id -u "$user") && gid=$(id -g "$user") || exit 127
  switch=(setpriv --reuid="$user_uid" --regid="$gid" --clear-groups --)
  # A build tree inside a directory that the user may not enter (a clone
  # under /root) leaves wine run by root as the only way to run it at all.
  case $1 in
    */*) "${switch[@]}" test -r "$1" && as_user=("${switch[@]}") ;;
    *) as_user=("${switch[@]}") ;;
  esac
  [ ${#as_user[@]} -gt 0 ] && uid=$user_uid
fi

# Wine reads the host's file names in the locale's character set; in the
# C locale of a test a directory named outside ASCII could not even be the
# working directory.
case $(locale charmap 2>/dev/null) in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

prefix=${KSWITCH_WINE_PREFIX:-${TMPDIR:-/tmp}/kswitch-wine-$uid}
wine_env=(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$prefix/home" WINEPREFIX="$prefix/prefix" WINEARCH=win64
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=")
run_as() { "${wine_env[@]}" "${as_user[@]}" "$@"; }

# Made once, by root for the user or by the user itself, under a lock that
# lives beside the prefix: tests started together wait here until the first
# has made it whole, and none sees it half-made (or not yet handed over).
exec 9>>"$prefix.lock"
flock 9
if [ ! -d "$prefix" ]; then
  mkdir -p "$prefix/home" 2>/dev/null
  if [ "$(id -u)" = 0 ] && [ "$uid" != 0 ]; then chown -R "$uid:$gid" "$prefix"; fi
fi
if [ "$(stat -c %u "$prefix")" != "$uid" ]; then
  echo "wine-emulator.sh: $prefix does not belong to uid $uid" >&2
  exit 127
fi
if [ ! -f "$prefix/ready" ]; then
  # wineboot tells on standard error that this wine has no 32-bit part;
  # that is wine's own setup, shown only when it fails.
  if ! run_as "$wine" wineboot -i >"$prefix/wineboot.log" 2>&1; then
    cat "$prefix/wineboot.log" >&2
    exit 127
  fi
  run_as "${wine%64}server64" -w 2>/dev/null
  : >"$prefix/ready"
fi
flock -u 9
exec 9>&-

exec "${wine_env[@]}" "${as_user[@]}" "$wine" "$@"
