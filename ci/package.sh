#!/usr/bin/env bash
# Packaging checks: the manual page, `cmake --install`, the .deb (installed,
# run and removed again), the Windows .zip (when the mingw toolchain file is
# in the tree), the benchmark build, and what a report run does to standard
# output and to kirwel.dat, seen through strace.
#
# Builds in build-pkg/ (Release) and build-pkg-win/; temporary files go to a
# directory under $TMPDIR that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
export CI="${CI:-true}"  # CI=true makes every build warning an error
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
toolchain=cmake/mingw-w64-x86_64.cmake

# --- What a fresh Debian 12 machine lacks ---------------------------------
need=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have g++ || need+=(g++)
have groff || need+=(groff-base)
have man || need+=(man-db)
have strace || need+=(strace)
have dpkg-shlibdeps || need+=(dpkg-dev)  # CPack computes the .deb's Depends with it
have unzip || need+=(unzip)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ -f "$toolchain" ]; then
  have x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64-posix)
  have x86_64-w64-mingw32-objdump || need+=(binutils-mingw-w64-x86-64)
fi
. ci/install-missing.sh
install_missing "${need[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/kswitch-pkg.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$root/build-pkg
bin=$build/kswitch
sample=$root/examples/kirwel.dat
banner="KIRWEL Switch V2.0 for Torvel 7.0"

# --- Steps: each runs in a subshell with errexit; fail() ends it ----------
results=()
failed=0
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() {
  local name=$1
  shift
  echo
  echo "== $name"
  set +e
  (
    set -e
    "$@"
  )
  local rc=$?
  set -e
  case $rc in
    0) results+=("PASS  $name") ;;
    77) results+=("SKIP  $name") ;;
    *)
      results+=("FAIL  $name")
      failed=1
      ;;
  esac
}

# A fresh directory holding a copy of the sample under the given name.
board() {
  local dir
  dir=$(mktemp -d "$work/board.XXXXXX")
  cp "$sample" "$dir/${1:-kirwel.dat}"
  echo "$dir"
}

build_linux() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKSWITCH_BENCH=ON
  cmake --build "$build" -j "$jobs"
  [ -x "$bin" ] || fail "no kswitch in $build"
}

# --- Manual page ----------------------------------------------------------
man_page() {
  local warnings
  warnings=$(groff -ww -z -man kswitch.1 2>&1)
  [ -z "$warnings" ] || fail "groff warns about kswitch.1:"$'\n'"$warnings"
  echo "groff -ww -z -man kswitch.1: no warnings"

  # Wide enough that no paragraph wraps, so each sentence is on one line.
  MANWIDTH=2000 LC_ALL=C man ./kswitch.1 >"$work/man.txt"
  local section
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS REPORT SAFETY "EXIT STATUS" FILES NOTES; do
    grep -qx "$section" "$work/man.txt" || fail "man ./kswitch.1 shows no $section section"
  done
  echo "man ./kswitch.1 renders $(wc -l <"$work/man.txt") lines with all sections"
  tr -s ' ' <"$work/man.txt" >"$work/man.flat"

  # Every message the page quotes is one the tool really prints, with the
  # exit status the page gives for it.
  local dir out status
  dir=$(board)
  says() {  # <expected status> <message> <arguments...>
    local want=$1 message=$2
    shift 2
    set +e
    out=$(cd "$dir" && "$bin" "$@")
    status=$?
    set -e
    [ "$status" = "$want" ] || fail "kswitch $*: status $status, the page says $want"
    grep -qxF -- "$message" <<<"$out" || fail "kswitch $* does not print '$message'"
    grep -qF -- "$message" "$work/man.flat" || fail "the page does not quote '$message'"
  }
  says 0 "$banner"
  says 0 "Missing option!" /fm=1
  says 0 "try /help" /fm=-1 /tm=2
  says 0 "Missing option!" /fm=65535 /tm=2
  says 0 "Menu number out of range (0-5)!" /fm=6 /tm=1
  says 0 "Switch and KIRWEL.DAT output" /fm=1 /HELP /tm=2
  (ulimit -f 40 && says 1 "Cannot write kirwel.dat" /fm=1 /tm=4)
  rm "$dir/kirwel.dat"
  says 0 "Cannot find kirwel.dat" /fm=1 /tm=4
  local lines
  lines=$(cd "$(board)" && "$bin" | wc -l)
  grep -qF "has $((lines - 1)) lines" "$work/man.flat" ||
    fail "the report has $((lines - 1)) lines, the page says otherwise"
  echo "messages, exit statuses and the report's length agree with the page"
}

# --- cmake --install ------------------------------------------------------
install_prefix() {
  local prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix"
  [ -x "$prefix/bin/kswitch" ] || fail "no $prefix/bin/kswitch"
  [ -f "$prefix/share/man/man1/kswitch.1" ] || fail "no $prefix/share/man/man1/kswitch.1"
  cmp kswitch.1 "$prefix/share/man/man1/kswitch.1"
  [ "$("$prefix/bin/kswitch" /help | head -n 1)" = "$banner" ] || fail "installed kswitch /help"
  local dir
  dir=$(board)
  cmp <(cd "$dir" && "$prefix/bin/kswitch") <(cd "$dir" && "$bin") || fail "installed kswitch reports differently"
  [ "$(MANPATH="$prefix/share/man" man -w kswitch)" = "$prefix/share/man/man1/kswitch.1" ] ||
    fail "man does not find kswitch(1) under $prefix/share/man"
  echo "installed: bin/kswitch, share/man/man1/kswitch.1 under $prefix; both work"
}

# --- .deb -----------------------------------------------------------------
deb_package() {
  rm -f "$build"/kswitch_*.deb
  (cd "$build" && cpack)
  local deb
  deb=$(ls "$build"/kswitch_*.deb)
  dpkg-deb -I "$deb"
  [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "Section is not utils"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
  dpkg-deb -f "$deb" Depends | grep -q '^libc6' || fail "Depends does not name libc6"
  dpkg-deb -c "$deb" >"$work/deb.list"
  grep -q ' \./usr/bin/kswitch$' "$work/deb.list" || fail "the .deb lacks /usr/bin/kswitch"
  grep -q ' \./usr/share/man/man1/kswitch\.1$' "$work/deb.list" || fail "the .deb lacks kswitch.1"

  local dir
  dir=$(board)
  # Install for real only where nothing of that name is there to damage.
  if dpkg-query -W -f='${Status}' kswitch 2>/dev/null | grep -q ' installed$' ||
    [ -e /usr/bin/kswitch ] || compgen -G '/usr/share/man/man1/kswitch.1*' >/dev/null; then
    echo "kswitch is already on this machine: unpacking with dpkg -x instead of installing"
    dpkg -x "$deb" "$work/deb-root"
    "$work/deb-root/usr/bin/kswitch" /help | head -n 1 | grep -qxF "$banner" || fail "unpacked kswitch /help"
    return 0
  fi
  trap 'dpkg --purge kswitch >/dev/null 2>&1 || true' EXIT
  dpkg -i "$deb"
  [ "$(dpkg-query -W -f='${Status}' kswitch)" = "install ok installed" ] || fail "dpkg does not list kswitch"
  /usr/bin/kswitch /help
  [ "$(/usr/bin/kswitch /help | head -n 1)" = "$banner" ] || fail "/usr/bin/kswitch /help"
  cmp <(cd "$dir" && /usr/bin/kswitch) <(cd "$dir" && "$bin") || fail "the packaged kswitch reports differently"
  if grep -qsE '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "dpkg is told to leave manual pages out here: not looking for kswitch(1)"
  else
    [ "$(man -w kswitch)" = /usr/share/man/man1/kswitch.1 ] || fail "man -w kswitch: $(man -w kswitch)"
  fi
  dpkg --purge kswitch
  trap - EXIT
  [ ! -e /usr/bin/kswitch ] && [ ! -e /usr/share/man/man1/kswitch.1 ] || fail "dpkg --purge left files behind"
  echo "dpkg -i, kswitch /help, a report, man -w, dpkg --purge: all fine"
}

# --- Windows .zip ---------------------------------------------------------
zip_package() {
  if [ ! -f "$toolchain" ]; then
    echo "SKIP: $toolchain is not in this tree; no Windows build to package"
    exit 77
  fi
  local wbuild=$root/build-pkg-win
  cmake -S . -B "$wbuild" -DCMAKE_TOOLCHAIN_FILE="$root/$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DKSWITCH_BENCH=OFF
  cmake --build "$wbuild" -j "$jobs"
  rm -f "$wbuild"/kswitch-*.zip
  (cd "$wbuild" && cpack)
  local zip
  zip=$(ls "$wbuild"/kswitch-*.zip)
  unzip -l "$zip"
  # Exactly the program and its README, in one folder.
  local names
  names=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
  [ "$names" = "README.txt kswitch.exe " ] || fail "the zip holds: $names"
  mkdir "$work/zip" && unzip -q "$zip" -d "$work/zip"
  local readme exe
  readme=$(ls "$work"/zip/*/README.txt)
  exe=$(ls "$work"/zip/*/kswitch.exe)
  # CR LF after every line and nowhere else; otherwise README.md itself.
  local lines crlf cr
  lines=$(tr -cd '\n' <"$readme" | wc -c)
  crlf=$(grep -c $'\r$' "$readme" || true)
  cr=$(tr -cd '\r' <"$readme" | wc -c)
  [ "$lines" -gt 0 ] && [ "$crlf" = "$lines" ] && [ "$cr" = "$lines" ] ||
    fail "README.txt: $lines lines, $crlf end in CR LF, $cr CRs"
  cmp <(tr -d '\r' <"$readme") README.md || fail "README.txt is not README.md"
  [ "$(head -c 2 "$exe")" = MZ ] || fail "kswitch.exe is no Windows program"
  local dlls
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
  if grep -qiE 'libstdc|libgcc|winpthread' <<<"$dlls"; then fail "kswitch.exe needs DLLs not in the zip: $dlls"; fi
  echo "zip: kswitch.exe (imports $dlls) and README.txt ($lines lines, all CR LF)"
}

# --- Benchmark ------------------------------------------------------------
benchmark_runs() {
  [ -x "$build/bench/kswitch_bench" ] || fail "bench/kswitch_bench was not built"
  "$build/bench/kswitch_bench" --benchmark_min_time=0.01 | tee "$work/bench.txt"
  local name
  for name in find_and_load render_report exchange_and_save; do
    grep -qE "^$name(/[a-z_]+)? +[0-9]" "$work/bench.txt" || fail "no figure for $name"
  done
  if grep -q 'ERROR OCCURRED' "$work/bench.txt"; then fail "a benchmark stopped with an error"; fi
}

# --- What a report run writes (strace) ------------------------------------
# "<calls> <bytes>" of the write(2) calls on fd 1 in an strace log.
stdout_writes() {
  local calls bytes
  calls=$(grep -c '^write(1, ' "$1" || true)
  bytes=$(sed -n 's/^write(1, .*) *= \([0-9][0-9]*\)$/\1/p' "$1" | awk '{ s += $1 } END { print s + 0 }')
  echo "$calls $bytes"
}

report_writes() {
  local dir
  dir=$(board)
  cd "$dir"
  # Standard output a pipe, then a file.
  strace -o "$work/pipe.trace" -e trace=write "$bin" | cat >"$work/pipe.out"
  strace -o "$work/file.trace" -e trace=write "$bin" >"$work/file.out"
  cmp "$work/pipe.out" "$work/file.out"
  local lines size kind calls bytes
  lines=$(wc -l <"$work/file.out")
  size=$(wc -c <"$work/file.out")
  [ "$lines" -gt 4000 ] || fail "the report has only $lines lines"
  for kind in pipe file; do
    read -r calls bytes <<<"$(stdout_writes "$work/$kind.trace")"
    echo "stdout a $kind: $lines lines, $size bytes in $calls write calls"
    [ "$bytes" = "$size" ] || fail "the write calls carry $bytes bytes, the output has $size"
    [ "$calls" -ge 1 ] && [ "$calls" -le 4 ] || fail "$calls write calls to a $kind; at most 4 allowed"
  done
}

# Fails (non-zero) when the strace log shows anything that opens a file for
# writing, creates, renames, removes or changes one, or writes anywhere but
# standard output.
touches_nothing() {
  if grep -E 'O_(WRONLY|RDWR|CREAT|TRUNC)' "$1" ||
    grep -E '^(creat|rename|renameat2?|link|linkat|symlink|symlinkat|unlink|unlinkat|mkdir|mkdirat|rmdir|truncate|ftruncate|chmod|fchmod|fchmodat|chown|fchown|fchownat|lchown|utimes|utimensat|futimesat)\(' "$1" ||
    grep -E '^write\(([02-9]|[0-9]{2,}),' "$1" ||
    grep -iF '.kirwel.dat.' "$1"; then
    return 1
  fi
}

report_opens_read_only() {
  local name dir before after
  for name in kirwel.dat KIRWEL.DAT; do
    dir=$(board "$name")
    # The directory itself (its times change when a file comes or goes) and
    # everything in it; not its parent, where the trace is written.
    before=$(cd "$dir" && ls -la --time-style=full-iso | grep -v ' \.\.$' && md5sum "$name")
    (cd "$dir" && strace -o "$work/open.trace" -e trace=%file,write,ftruncate,fchmod,fchown "$bin" >/dev/null)
    after=$(cd "$dir" && ls -la --time-style=full-iso | grep -v ' \.\.$' && md5sum "$name")
    touches_nothing "$work/open.trace" || fail "a report-only run with $name writes (lines above)"
    grep -E "^open(at)?\(.*\"$name\", O_RDONLY" "$work/open.trace" || fail "the trace shows no read of $name"
    [ "$before" = "$after" ] || fail "the directory changed:"$'\n'"$before"$'\n'"$after"
    echo "report-only run on $name: opened read-only, nothing created, written or changed"
  done
  # The same watch on an exchange must see the save, or it watches nothing.
  dir=$(board)
  (cd "$dir" && strace -o "$work/save.trace" -e trace=%file,write,ftruncate,fchmod,fchown "$bin" /fm=1 /tm=4 >/dev/null)
  if touches_nothing "$work/save.trace" >/dev/null; then fail "the watch does not see an exchange's save"; fi
  echo "the same watch flags an exchange run: $(grep -c 'O_CREAT' "$work/save.trace") exclusive create(s) of .kirwel.dat.XXXXXX"
}

step "build (Release, with the benchmark)" build_linux
if [ $failed = 0 ]; then
  step "manual page: groff -ww, man, quoted messages" man_page
  step "cmake --install into a temporary prefix" install_prefix
  step "cpack .deb: dpkg -i, run, dpkg --purge" deb_package
  step "benchmark runs briefly" benchmark_runs
  step "report: at most 4 write calls to a pipe and to a file" report_writes
  step "report-only run opens kirwel.dat read-only, creates nothing" report_opens_read_only
fi
step "cpack .zip for Windows (mingw cross build)" zip_package

echo
echo "== package.sh summary ($((SECONDS - started)) s)"
printf '  %s\n' "${results[@]}"
if [ $failed != 0 ]; then
  echo "package.sh: FAILED"
  exit 1
fi
echo "package.sh: all checks passed"
