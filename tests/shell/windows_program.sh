#!/usr/bin/env bash
# kswitch.exe as a Windows machine gets it: windows_program.sh BUILD-DIR. It needs
# no DLL beyond Windows' own, and its report is formatted by its own code. What it does under wine is the black-box suite's and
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
calls=$(x86_64-w64-mingw32-nm -u $objs | awk '$1 == "U" { print $2 }' | sort -u)
report_calls=$(x86_64-w64-mingw32-nm -u $report_objs | awk '$1 == "U" { print $2 }' | sort -u)
# The document's writer, not its reader (whose messages are formatted).
writer_calls=$(x86_64-w64-mingw32-nm -u -A $document_lib | grep -E ':(json_printer|json_document)\.cpp\.obj:' |
  awk '{ print $NF }' | sort -u)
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

finish
