#!/usr/bin/env bash
# kswitch.exe as a Windows machine gets it: windows_program.sh BUILD-DIR. It needs
# no DLL beyond Windows' own, and its report is formatted by the C formatter
# linked into it. What it does under wine is the black-box suite's and
# platform.same-as-native's (same_as_native.sh).
. "$(dirname "$0")/harness.sh"
build=$1
exe=$KSWITCH

# Linked statically, kswitch.exe needs only DLLs that every Windows has.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }' | sort -u)
foreign=$(grep -viE '^(kernel32|msvcrt|advapi32)\.dll$' <<<"$dlls" || true)
begin "kswitch.exe imports only Windows' own DLLs: $(echo $dlls)"
[ -n "$dlls" ] || bad "objdump found no imports"
[ -z "$foreign" ] || bad "it needs DLLs a bare Windows lacks: $(echo $foreign)"
end

# The report is formatted by the C99 formatter that mingw-w64 links into
# kswitch.exe (libstdc++ requires it), not by the msvcrt.dll of whichever
# Windows runs it, nor by wine's: the bytes the tests see under wine are
# those of every Windows, and only the line ends come from the C runtime's text
# stream. No object of the tool may call msvcrt's printf.
# (Matched below the build folder only: its own path may hold any word.)
objs=$(cd "$build" && find CMakeFiles -name '*.obj' -path 'CMakeFiles/kswitch_*' ! -path '*make_sample*' ! -path '*test*' |
  sort | sed "s|^|$build/|")
calls=$(x86_64-w64-mingw32-nm -u $objs | awk '$1 == "U" { print $2 }' | sort -u)
msvcrt_printf=$(grep printf <<<"$calls" | grep -v '^__mingw_' | tr '\n' ' ' || true)
begin "the report's formatter is mingw-w64's, linked in"
[ -n "$objs" ] || bad "no objects of the tool under $build/CMakeFiles"
grep -qx __mingw_vsnprintf <<<"$calls" || bad "the tool's objects do not call __mingw_vsnprintf"
[ -z "$msvcrt_printf" ] || bad "the tool's objects call msvcrt's formatter: $msvcrt_printf"
end

finish
