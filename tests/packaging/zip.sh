# The Windows .zip, made from this build: one folder holding exactly
# kswitch.exe, README.txt (the user's documentation) and LICENSE.txt, both
# texts with CR LF line ends, and a program that needs no DLL but the
# system's own.
#   zip.sh <cpack> <build folder> <objdump>
. "$(dirname "$0")/common.sh"
need_programs unzip
cpack=$1 build=$2 objdump=$3

logged "$work/cpack.log" "$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$work/out"
zip=$(ls "$work"/out/kswitch-*.zip) || { bad "cpack made no .zip"; finish; }
unzip -l "$zip"

names=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
check "the zip holds: $names" test "$names" = "LICENSE.txt README.txt kirwel-json.schema.json kswitch.exe "
folders=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|/.*||' | sort -u | tr '\n' ' ')
check "the zip's files are not in one folder: $folders" test "$folders" = "$(basename "$zip" .zip) "

unzip -q "$zip" -d "$work/zip"
readme=$(ls "$work"/zip/*/README.txt)
license=$(ls "$work"/zip/*/LICENSE.txt)
exe=$(ls "$work"/zip/*/kswitch.exe)
check "README.txt is not all CR LF" crlf_text "$readme"
check "LICENSE.txt is not all CR LF" crlf_text "$license"
check "README.txt is not docs/README-windows.md" cmp <(tr -d '\r' <"$readme") "$KSWITCH_SOURCE_DIR/docs/README-windows.md"
check "LICENSE.txt is not LICENSE" cmp <(tr -d '\r' <"$license") "$KSWITCH_SOURCE_DIR/LICENSE"
check "kswitch.exe is no Windows program" test "$(head -c 2 "$exe")" = MZ
dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
echo "kswitch.exe imports: $dlls"
check "kswitch.exe imports nothing" test -n "$dlls"
check "kswitch.exe needs DLLs that are not in the zip: $dlls" none -qiE 'libstdc|libgcc|winpthread|libssp' <<<"$dlls"
finish
