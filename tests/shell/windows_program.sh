#!/usr/bin/env bash
# kswitch.exe as a Windows machine gets it: windows_program.sh BUILD-DIR
# OBJDUMP NM, with the target's own binutils. It needs no DLL beyond
# Windows' own, imports only functions that Windows 7 has
# (tests/windows/imports-windows7.txt) and asks for no later subsystem, and
# its report is formatted by its own code. SHA-256 uses the processor's own
# instructions in one function compiled for them; a 32-bit build uses no
# other SSE, so it starts on every processor 32-bit Windows 7 runs on. What
# it does under wine is the black-box suite's and platform.same-as-native's
# (same_as_native.sh).
. "$(dirname "$0")/harness.sh"
build=$1 objdump=$2 nm=$3
exe=$KSWITCH
kept=$KSWITCH_SOURCE_DIR/tests/windows/imports-windows7.txt

work=$(scratch) || exit 1
pe=$("$objdump" -p "$exe")
# pei-i386 or pei-x86-64: a 32-bit build's C names carry a leading
# underscore in its objects, which the names below are read without.
format=$("$objdump" -f "$exe" | sed -n 's/.*file format //p')
symbol_prefix=
[ "$format" = pei-i386 ] && symbol_prefix=_
unprefixed() { sed "s/^$symbol_prefix//"; }

# Linked statically, kswitch.exe needs only DLLs that every Windows has.
dlls=$(awk '/DLL Name:/ { print $3 }' <<<"$pe" | sort -u)
foreign=$(grep -viE '^(kernel32|msvcrt|advapi32)\.dll$' <<<"$dlls" || true)
begin "kswitch.exe ($format) imports only Windows' own DLLs: $(echo $dlls)"
[ -n "$dlls" ] || bad "objdump found no imports"
[ -z "$foreign" ] || bad "it needs DLLs a bare Windows lacks: $(echo $foreign)"
end

# Every function it imports, as "dll function": objdump lists each DLL's
# names under its "DLL Name:" line, up to the blank line after them.
imports=$(awk '/DLL Name:/ { dll = tolower($3); next }
  /^$/ { dll = "" }
  dll != "" && $1 != "vma:" { print dll, $NF }' <<<"$pe" | sort -u)
listed=$(sed 's/#.*//' "$kept" | awk 'NF == 2 { print $1, $2 }' | sort -u)
unlisted=$(comm -23 <(echo "$imports") <(echo "$listed"))
begin "kswitch.exe imports only what $(basename "$kept") lists ($(echo "$imports" | wc -l) functions)"
[ "$(echo "$imports" | wc -l)" -gt 10 ] || bad "objdump listed too few imports to be read right: $(echo $imports)"
[ -z "$unlisted" ] || bad "not known to be on Windows 7 (check each, then list it): $(echo $unlisted)"
end

# The loader of Windows 7 (6.1) refuses a program that asks for a later one.
major=$(awk '$1 == "MajorSubsystemVersion" { print $2 }' <<<"$pe")
minor=$(awk '$1 == "MinorSubsystemVersion" { print $2 }' <<<"$pe")
up_to_windows7() { [ -n "$major" ] && [ -n "$minor" ] && [ $((major * 100 + minor)) -le 601 ]; }
check "kswitch.exe asks for subsystem ${major:-?}.${minor:-?}, later than Windows 7's 6.1" up_to_windows7

# The report and the JSON document are formatted by the tool's own code,
# never by a C formatter: the bytes the tests see under wine are those of
# every Windows, and only the line ends come from the C runtime's text
# stream. What else the tool formats (its messages on standard error) goes
# through the C99 formatter that mingw-w64 links into kswitch.exe, never
# through the msvcrt.dll of whichever Windows runs it, nor wine's.
# The libraries as the build last made them (an object file an earlier
# tree compiled may still lie beside them), and the tool's own main.
objs=$(cd "$build" && { ls libkswitch_*.a; find CMakeFiles/kswitch.dir -name '*.obj'; } | grep -v -e test -e sample |
  sort | sed "s|^|$build/|")
report_objs=$(grep '/libkswitch_report\.a$' <<<"$objs" || true)
document_lib=$(grep '/libkswitch_document\.a$' <<<"$objs" || true)
calls=$("$nm" -u $objs | awk '$1 == "U" { print $2 }' | unprefixed | sort -u)
report_calls=$("$nm" -u $report_objs | awk '$1 == "U" { print $2 }' | unprefixed | sort -u)
# The document's writer, not its reader (whose messages are formatted).
writer_calls=$("$nm" -u -A $document_lib | grep -E ':(json_printer|json_document)\.cpp\.obj:' |
  awk '{ print $NF }' | unprefixed | sort -u)
msvcrt_printf=$(grep printf <<<"$calls" | grep -v '^__mingw_' | tr '\n' ' ' || true)
report_printf=$(grep printf <<<"$report_calls" | tr '\n' ' ' || true)
writer_printf=$(grep printf <<<"$writer_calls" | tr '\n' ' ' || true)
begin "the report and the document are formatted by the tool's own code; the rest by mingw-w64's formatter, linked in"
[ -n "$objs" ] || bad "no objects of the tool under $build/CMakeFiles"
[ -n "$report_objs" ] || bad "no objects of the report library under $build/CMakeFiles"
[ -n "$writer_calls" ] || bad "no objects of the document's writer in $document_lib"
[ -z "$report_printf" ] || bad "the report's objects call a C formatter: $report_printf"
[ -z "$writer_printf" ] || bad "the document's writer calls a C formatter: $writer_printf"
[ -z "$msvcrt_printf" ] || bad "the tool's objects call msvcrt's formatter: $msvcrt_printf"
end

# Which function of the program uses which SSE register, one line each.
# users PATTERN: the functions of the program with an instruction that
# matches, one a line.
"$objdump" -d --no-show-raw-insn "$exe" >"$work/code"
users() { awk -v pattern="$1" '/^[0-9a-f]+ <.*>:$/ { name = $2 } $0 ~ pattern { print name }' "$work/code" | sort -u; }
sha_users=$(users 'sha256(rnds2|msg1|msg2)')
sse_users=$(users '%xmm[0-9]')
begin "SHA-256 hashes with the processor's SHA instructions, in the one function compiled for them"
[ -n "$sha_users" ] || bad "no SHA instructions in kswitch.exe: the plain form alone was built"
[ "$(grep -c . <<<"$sha_users")" -le 1 ] && ! grep -qv blocks_with_sha <<<"$sha_users" ||
  bad "the SHA instructions stand in other functions than blocks_with_sha: $(echo $sha_users)"
if [ "$format" = pei-i386 ]; then
  others=$(grep -v blocks_with_sha <<<"$sse_users" || true)
  [ -z "$others" ] || bad "functions beside blocks_with_sha use SSE, which not every 32-bit processor has: $(echo $others | head -c 600)"
fi
end

finish
