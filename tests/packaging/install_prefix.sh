# `cmake --install` into a fresh prefix: the program runs and reports as the
# build's does, the manual page is compressed and found by man, and the
# license, changelog and JSON Schema lie beside them.
#   install_prefix.sh <cmake> <build folder>
. "$(dirname "$0")/common.sh"
cmake=$1 build=$2
prefix=$work/prefix

logged "$work/install.log" "$cmake" --install "$build" --prefix "$prefix"
program=$prefix/bin/$(basename "$KSWITCH")
check "no $program" test -x "$program"
check "installed kswitch /help does not print the banner first" \
  test "$(target_run "$program" /help | head -n 1)" = "$banner"
dir=$(board)
check "installed kswitch reports differently" \
  cmp <(cd "$dir" && target_run "$program") <(cd "$dir" && tool)

page=$prefix/share/man/man1/kswitch.1.gz
check "$page is not gzip -9n" gzip_9n "$page"
check "$page is not kswitch.1" cmp <(gzip -dc "$page") "$KSWITCH_SOURCE_DIR/kswitch.1"
check "an uncompressed kswitch.1 is installed too" test ! -e "$prefix/share/man/man1/kswitch.1"
if command -v man >/dev/null; then
  check "man does not find kswitch(1) under $prefix/share/man" \
    test "$(MANPATH="$prefix/share/man" man -w kswitch)" = "$page"
fi
for doc in copyright changelog.gz kirwel-json.schema.json; do
  check "no share/doc/kswitch/$doc" test -s "$prefix/share/doc/kswitch/$doc"
done
finish
