# What the .deb holds: its control fields, exactly the program, the manual
# page, the copyright file, the changelog and the JSON Schema of the
# document --json prints, each as Debian wants it, and a
# program that runs and reports as the build's does. Unpacked with dpkg -x,
# so it changes nothing on this machine.
#   deb_contents.sh <package folder> <version>
. "$(dirname "$0")/common.sh"
need_programs dpkg-deb readelf
out=$1 version=$2
deb=$(ls "$out"/kswitch_*.deb) || skip_all "no .deb in $out (packaging.deb-build makes it)"

field() { dpkg-deb -f "$deb" "$1"; }
check "Package is $(field Package)" test "$(field Package)" = kswitch
check "Version is $(field Version), the project is $version" test "$(field Version)" = "$version"
check "Section is $(field Section)" test "$(field Section)" = utils
# A name and an address that can be written to: no host of the names kept
# for examples and tests (example.com, .example, .invalid, .test,
# localhost, ...).
maintainer=$(field Maintainer)
check "Maintainer is not a name and an address: $maintainer" grep -qE '^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$' <<<"$maintainer"
check "Maintainer is a placeholder: $maintainer" \
  none -qiE '@([^>]*\.)?(example\.(com|net|org)|example|invalid|test|localhost|localdomain)>' <<<"$maintainer"
# The package names in Depends, one a line.
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*//')
check "Depends does not name libc6: $(field Depends)" grep -qxF libc6 <<<"$depends"
# The description says what the tool does, its document and its edits too.
description=$(field Description)
for option in --json --apply; do
  check "the Description does not name $option: $description" grep -qF -- "$option" <<<"$description"
done

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort >"$work/files"
printf '%s\n' ./usr/bin/kswitch ./usr/share/doc/kswitch/changelog.gz ./usr/share/doc/kswitch/copyright \
  ./usr/share/doc/kswitch/kirwel-json.schema.json ./usr/share/man/man1/kswitch.1.gz >"$work/expected"
check "the .deb holds other files than these: $(diff "$work/expected" "$work/files" | tr '\n' ' ')" \
  cmp -s "$work/expected" "$work/files"

root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/kswitch

# The architecture is the program's, whatever machine built the package.
machine=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
flags=$(readelf -h "$program" | sed -n 's/^ *Flags: *//p')
case $machine in
  *X86-64*) arch=amd64 ;;
  *AArch64*) arch=arm64 ;;
  ARM) case $flags in *hard-float*) arch=armhf ;; *) arch=armel ;; esac ;;
  *S/390*) arch=s390x ;;
  *80386*) arch=i386 ;;
  *) arch="unknown ($machine)" ;;
esac
check "Architecture is $(field Architecture) for a program built for $arch" test "$(field Architecture)" = "$arch"
check "the .deb's name does not end in _${version}_$arch.deb: $deb" test "$(basename "$deb")" = "kswitch_${version}_$arch.deb"

# Depends names the C++ runtime's packages exactly when the program links
# them (a program that carries its C++ runtime inside needs libc6 alone).
needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for pair in libstdc++6:libstdc++.so.6 libgcc-s1:libgcc_s.so.1; do
  package=${pair%%:*} library=${pair#*:}
  named=no linked=no
  grep -qxF "$package" <<<"$depends" && named=yes
  grep -qF " $library " <<<" $needed" && linked=yes
  check "Depends names $package: $named; the program links $library: $linked" test $named = $linked
done

sections=$(readelf -SW "$program")
check "the packaged program is not stripped" none -q '\.symtab' <<<"$sections"
check "the packaged program keeps its .comment section" none -q '\.comment' <<<"$sections"
check "the packaged program does not print the banner" test "$(target_run "$program" /help | head -n 1)" = "$banner"
dir=$(board)
check "the packaged program reports differently" cmp <(cd "$dir" && target_run "$program") <(cd "$dir" && tool)

docs=$root/usr/share/doc/kswitch
page=$root/usr/share/man/man1/kswitch.1.gz
check "the manual page is not gzip -9n" gzip_9n "$page"
check "the packaged manual page is not kswitch.1" cmp <(gzip -dc "$page") "$KSWITCH_SOURCE_DIR/kswitch.1"
check "the changelog is not gzip -9n" gzip_9n "$docs/changelog.gz"
check "the packaged JSON Schema is not docs/kirwel-json.schema.json" \
  cmp "$docs/kirwel-json.schema.json" "$KSWITCH_SOURCE_DIR/docs/kirwel-json.schema.json"
if command -v dpkg-parsechangelog >/dev/null; then
  gzip -dc "$docs/changelog.gz" >"$work/changelog"
  newest=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)
  check "the changelog's newest entry is $newest, the package $version" test "$newest" = "$version"
  entries=$(dpkg-parsechangelog -l "$work/changelog" --all --format rfc822 2>/dev/null | grep -c "^Version:")
  versions=$(grep -c "^## " "$KSWITCH_SOURCE_DIR/CHANGELOG.md")
  check "the changelog has $entries entries, CHANGELOG.md $versions" test "$entries" = "$versions"
fi
check "the copyright file is not in the machine-readable format" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$docs/copyright"
holder=$(sed -n 's/^Copyright (c) //p' "$KSWITCH_SOURCE_DIR/LICENSE")
check "the copyright file does not name $holder" grep -qx "Copyright: $holder" "$docs/copyright"
# The license text, as LICENSE has it after its copyright line.
sed '1,/^Copyright (c)/d' "$KSWITCH_SOURCE_DIR/LICENSE" | sed '/./,$!d' >"$work/license"
sed -n '/^License: /,$p' "$docs/copyright" | sed '1d; s/^ //; s/^\.$//' >"$work/carried"
check "the copyright file does not carry LICENSE's text" cmp -s "$work/license" "$work/carried"
finish
