# The Windows release .zip, made from this build: one folder holding
# exactly kswitch.exe (64-bit Windows), kswitch32.exe (32-bit Windows),
# README.txt (the user's documentation), LICENSE.txt and the document's
# schema, both texts with CR LF line ends, and programs that need no DLL but
# the system's own. Unpacked, each program is the one its name says and
# reports on the sample as this build's tool does (the 32-bit one under
# wine's 64-bit Windows, as on a 64-bit Windows, where it runs too).
#   zip.sh <cpack> <build folder> <objdump>
. "$(dirname "$0")/common.sh"
need_programs unzip
cpack=$1 build=$2 objdump=$3

logged "$work/cpack.log" "$cpack" --config "$build/CPackConfig.cmake" -G ZIP -B "$work/out"
zip=$(ls "$work"/out/kswitch-*.zip) || { bad "cpack made no .zip"; finish; }
unzip -l "$zip"

names=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
check "the zip holds: $names" test "$names" = "LICENSE.txt README.txt kirwel-json.schema.json kswitch.exe kswitch32.exe "
folders=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|/.*||' | sort -u | tr '\n' ' ')
check "the zip's files are not in one folder: $folders" test "$folders" = "$(basename "$zip" .zip) "

unzip -q "$zip" -d "$work/zip"
readme=$(ls "$work"/zip/*/README.txt)
license=$(ls "$work"/zip/*/LICENSE.txt)
check "README.txt is not all CR LF" crlf_text "$readme"
check "LICENSE.txt is not all CR LF" crlf_text "$license"
check "README.txt is not docs/README-windows.md" cmp <(tr -d '\r' <"$readme") "$KSWITCH_SOURCE_DIR/docs/README-windows.md"
check "LICENSE.txt is not LICENSE" cmp <(tr -d '\r' <"$license") "$KSWITCH_SOURCE_DIR/LICENSE"

# The runs below go as the wine wrapper's user, who must read the programs
# and write where they run.
[ "$(id -u)" = 0 ] && chown -R "${KSWITCH_WINE_USER:-nobody}" "$work/zip"
board=$(board)
[ "$(id -u)" = 0 ] && chown -R "${KSWITCH_WINE_USER:-nobody}" "$board"
(cd "$board" && target_run "$KSWITCH") >"$work/report" 2>&1
for program in kswitch.exe:pei-x86-64 kswitch32.exe:pei-i386; do
  name=${program%%:*} format=${program#*:}
  exe=$(ls "$work"/zip/*/"$name")
  begin "$name is a $format program that needs no DLL Windows lacks, and reports as the build's tool"
  [ "$(head -c 2 "$exe")" = MZ ] || bad "$name is no Windows program"
  found=$("$objdump" -f "$exe" | sed -n 's/.*file format //p')
  [ "$found" = "$format" ] || bad "$name is a ${found:-unknown} program"
  "$objdump" -h "$exe" | grep -qw '\.comment' && bad "$name keeps the compiler's .comment section"
  "$objdump" -h "$exe" | grep -qw '\.debug_info' && bad "$name is not stripped"
  dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
  echo "$name imports: $dlls"
  [ -n "$dlls" ] || bad "$name imports nothing"
  grep -qiE 'libstdc|libgcc|winpthread|libssp' <<<"$dlls" && bad "$name needs DLLs that are not in the zip: $dlls"
  (cd "$board" && target_run "$exe") >"$work/$name.report" 2>&1
  cmp -s "$work/report" "$work/$name.report" ||
    bad "$name reports otherwise than $KSWITCH: $(cmp "$work/report" "$work/$name.report" 2>&1 | head -c 300)"
  end
done
finish
