# The source archive holds what a release needs and nothing else: every
# file the repository tracks, and no build folder, version-control data or
# editor leftover. Unpacked on its own, it configures, builds every target
# and passes a small part of its suite, one of each kind of check that
# reads the tree as it runs: the in-process suites (unit), the built tool's
# runs with the sample board (e2e), the document against its schema (json),
# the rows the compiler refuses (compile) and the shell checks on the
# harness (output). A file left out of the archive fails its build or one
# of those; the rest of the suite runs on the same files in the build this
# check belongs to, and running it again here would prove nothing more.
# The unpacked tree is built without optimisation: what can go wrong with
# an archive (a file left out, a path outside the tree) goes wrong at any
# level, and the optimised build of the same files is the suite's own.
#   source_archive.sh <cpack> <cmake> <ctest> <build folder> <version> [<why this build is not packaged>]
. "$(dirname "$0")/common.sh"
cpack=$1 cmake=$2 ctest=$3 build=$4 version=$5 not_packaged=${6:-}
[ -z "$not_packaged" ] || skip_all "$not_packaged; the packaged builds check the source archive"
src=$KSWITCH_SOURCE_DIR
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 4 ] || jobs=4

logged "$work/cpack.log" "$cpack" --config "$build/CPackSourceConfig.cmake" -B "$work/out"
archive=$work/out/kswitch-$version.tar.gz
[ -f "$archive" ] || { bad "no $archive: $(ls "$work/out")"; finish; }

tar -tzf "$archive" >"$work/names"
check "not every name in the archive is under kswitch-$version/" \
  none -v "^kswitch-$version/" "$work/names"
sed -n "s|^kswitch-$version/||p" "$work/names" | grep -v '/$' | grep . | sort >"$work/files"
echo "the archive holds $(wc -l <"$work/files") files"
check "the archive holds no CMakeLists.txt at its top" grep -qx CMakeLists.txt "$work/files"
leftovers=$(grep -E '(^|/)(build[^/]*|\.git|_CPack_Packages|\.vscode|\.idea|\.cache)(/|$)|~$|(^|/)(#[^/]*#|\.#[^/]*)$|\.(sw[a-p]|orig|rej)$' "$work/files" | tr '\n' ' ')
check "the archive holds build folders, version-control data or editor leftovers: $leftovers" test -z "$leftovers"

if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1 &&
  [ "$(git -C "$src" rev-parse --show-toplevel)" -ef "$src" ]; then
  (cd "$src" && git ls-files | while IFS= read -r f; do [ -e "$f" ] && echo "$f"; done | sort) >"$work/tracked"
  missing=$(comm -23 "$work/tracked" "$work/files" | tr '\n' ' ')
  check "tracked files the archive lacks: $missing" test -z "$missing"
  ignored=$(comm -13 "$work/tracked" "$work/files" | (cd "$src" && git check-ignore --stdin) | tr '\n' ' ')
  check "files that git ignores are in the archive: $ignored" test -z "$ignored"
  untracked=$(comm -13 "$work/tracked" "$work/files" | tr '\n' ' ')
  [ -z "$untracked" ] || echo "note: files not yet tracked by git are in the archive: $untracked"
else
  echo "note: $src is no git checkout; the archive is not compared with the tracked files"
fi

mkdir "$work/unpacked"
tar -xzf "$archive" -C "$work/unpacked"
tree=$work/unpacked/kswitch-$version
t0=$SECONDS
"$cmake" -S "$tree" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; bad "the unpacked sources do not configure"; finish; }
"$cmake" --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log"; bad "the unpacked sources do not build"; finish; }
t1=$SECONDS
"$ctest" --test-dir "$work/build" -L '^(unit|e2e|json|compile|output)$' -j "$jobs" --output-on-failure >"$work/ctest.log" 2>&1
status=$?
echo "the unpacked sources: configured and built in $((t1 - t0)) s with $jobs jobs, tested in $((SECONDS - t1)) s"
if [ $status = 0 ]; then tail -n 3 "$work/ctest.log"; else cat "$work/ctest.log"; fi
check "the unpacked sources fail their tests (status $status, log above)" test $status = 0
check "the unpacked sources ran no tests" grep -qE 'tests failed out of [1-9]' "$work/ctest.log"
finish
