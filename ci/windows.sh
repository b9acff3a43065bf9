#!/usr/bin/env bash
# Windows CI: cross-builds kswitch.exe with mingw-w64 (static, warnings as
# errors), builds the native tool beside it, and runs kswitch.exe under wine
# in fresh directories, comparing bytes: the report against the native
# report with CR LF line ends, the lookup of KIRWEL.DAT, exchanges and the
# replace of the file, the refusal of read-only and held-open files, the
# short messages and exit statuses, and an empty standard error throughout.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
. ci/install-missing.sh
install_missing "${need[@]}"

echo "== building kswitch.exe (build-win) and the native kswitch (build-win-native)"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake --no-warn-unused-cli -DBUILD_TESTING=OFF -DKSWITCH_WERROR=ON >/dev/null
cmake --build build-win -j 4
cmake -S . -B build-win-native --no-warn-unused-cli -DBUILD_TESTING=OFF -DKSWITCH_WERROR=ON >/dev/null
cmake --build build-win-native -j 4 --target kswitch
exe=$src/build-win/kswitch.exe
native=$src/build-win-native/kswitch

failures=()
checks=0
fail() {
  failures+=("$1")
  echo "FAIL: $1"
}
pass() {
  checks=$((checks + 1))
  echo "ok:   $1"
}

# Linked statically, kswitch.exe needs only DLLs that every Windows has.
echo "== kswitch.exe needs no DLL beyond Windows' own"
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }' | sort -u)
foreign=$(grep -viE '^(kernel32|msvcrt|advapi32)\.dll$' <<<"$dlls" || true)
if [ -n "$dlls" ] && [ -z "$foreign" ]; then pass "imports only $(echo $dlls)"; else
  echo "  imports: $(echo $dlls)"
  fail "kswitch.exe needs DLLs a bare Windows lacks: $(echo $foreign)"
fi

# The report is formatted by the C99 formatter that mingw-w64 links into
# kswitch.exe (libstdc++ requires it), not by the msvcrt.dll of whichever
# Windows runs it, nor by wine's: the formatted bytes that wine shows below
# are those of every Windows, and only the line ends come from the C
# runtime's text stream. No object of the tool may call msvcrt's printf.
echo "== the report's formatter is linked into kswitch.exe"
objs=$(find build-win/CMakeFiles -name '*.obj' ! -path '*make_sample*' | sort)
calls=$(x86_64-w64-mingw32-nm -u $objs | awk '$1 == "U" { print $2 }' | sort -u)
msvcrt_printf=$(grep printf <<<"$calls" | grep -v '^__mingw_' | tr '\n' ' ' || true)
if [ -n "$objs" ] && grep -qx __mingw_vsnprintf <<<"$calls" && [ -z "$msvcrt_printf" ]; then
  pass "the report's formatter is mingw-w64's, linked in"
else
  echo "  printf calls: $(grep printf <<<"$calls" | tr '\n' ' ')"
  fail "the tool's objects call msvcrt's formatter"
fi

# A throwaway wine prefix, silent and headless: no display, no debug
# channels, and no offer to install the .NET or HTML engines.
tmp=$(mktemp -d)
export WINEPREFIX=$tmp/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
cleanup() {
  /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
echo "== creating the wine prefix"
# wineboot says on stderr that this 64-bit-only wine has no 32-bit part;
# that is wine's own setup, kept in a log shown only when it fails.
if ! "$wine" wineboot -i >"$tmp/wineboot.log" 2>&1; then
  cat "$tmp/wineboot.log"
  exit 1
fi

# Byte helpers: expected files are computed here, compared with cmp.
helpers='
import random, sys
MENU, MENUS_AT, SIZE = 1140, 8004 + 64 * 1104, 86400  # menu records start after header and libraries
cmd, args = sys.argv[1], sys.argv[2:]
def rd(p): return open(p, "rb").read()
def wr(p, b): open(p, "wb").write(b)
if cmd == "random":            # random OUT SIZE SEED
    wr(args[0], random.Random(int(args[2])).randbytes(int(args[1])))
elif cmd == "fill":            # fill OUT SIZE BYTE
    wr(args[0], bytes([int(args[2], 0)]) * int(args[1]))
elif cmd == "crlf":            # crlf IN OUT: LF becomes CR LF
    wr(args[1], rd(args[0]).replace(b"\n", b"\r\n"))
elif cmd == "exchanged":       # exchanged IN OUT A B: the file a save of that exchange leaves
    old = rd(args[0]); a, b = int(args[2]), int(args[3])
    img = bytearray(old[:SIZE].ljust(SIZE, b"\0"))
    at = lambda m: MENUS_AT + MENU * m
    ma, mb = img[at(a):at(a) + MENU], img[at(b):at(b) + MENU]
    img[at(a):at(a) + MENU], img[at(b):at(b) + MENU] = mb, ma
    wr(args[1], bytes(img) + old[SIZE:])
elif cmd == "crlf-lines":      # crlf-lines FILE: every line ends in CR LF
    lines = rd(args[0]).split(b"\n")
    bad = [i + 1 for i, l in enumerate(lines[:-1]) if not l.endswith(b"\r")]
    if lines[-1] != b"" or bad:
        sys.exit("line %s does not end in CR LF" % (bad[0] if bad else len(lines)))
'
py() { python3 -c "$helpers" "$@"; }

# run_in DIR TOOL ARGS...: runs TOOL in DIR; its stdout lands in $out, its
# stderr in $err, its exit status in $status.
out=$tmp/stdout
err=$tmp/stderr
run_in() {
  local dir=$1 tool=$2
  shift 2
  status=0
  if [ "$tool" = win ]; then
    (cd "$dir" && "$wine" "$exe" "$@") >"$out" 2>"$err" || status=$?
  else
    (cd "$dir" && "$native" "$@") >"$out" 2>"$err" || status=$?
  fi
}
fresh_dir() { mktemp -d "$tmp/run.XXXXXX"; }
# The names in a directory, hidden ones included, on one line.
listing() { (cd "$1" && LC_ALL=C ls -A | tr '\n' ' '); }

# expect_win LABEL STATUS EXPECTED-STDOUT: checks the last wine run.
expect_win() {
  local label=$1 want_status=$2 want_out=$3 ok=1
  if [ "$status" != "$want_status" ]; then
    echo "  exit status $status, expected $want_status"
    ok=0
  fi
  if [ -s "$err" ]; then
    echo "  standard error is not empty:"
    head -c 400 "$err" | sed 's/^/    /'
    ok=0
  fi
  if ! py crlf-lines "$out"; then ok=0; fi
  if ! cmp "$want_out" "$out"; then ok=0; fi
  if [ $ok = 1 ]; then pass "$label"; else fail "$label"; fi
}
# expect_file LABEL FILE EXPECTED: byte equality of a file on disk.
expect_file() {
  if cmp "$3" "$2"; then pass "$1"; else fail "$1"; fi
}
expect_listing() {
  local got
  got=$(listing "$2")
  if [ "$got" = "$3" ]; then pass "$1"; else
    echo "  directory holds: $got; expected: $3"
    fail "$1"
  fi
}

fx=$tmp/fixtures
mkdir "$fx"
cp examples/kirwel.dat "$fx/sample"
py random "$fx/random" 86400 1
py fill "$fx/ones" 86400 0xFF
py random "$fx/short" 30000 2
py random "$fx/long" 90000 3

echo "== (1) report: CR LF line ends, bytes equal to the native report"
for f in sample random ones; do
  d=$(fresh_dir)
  cp "$fx/$f" "$d/kirwel.dat"
  run_in "$d" native
  py crlf "$out" "$fx/$f.report"
  run_in "$d" win
  expect_win "report of $f" 0 "$fx/$f.report"
  expect_file "report of $f leaves the file alone" "$d/kirwel.dat" "$fx/$f"
done
lines=$(wc -l <"$fx/sample.report")
if [ "$lines" = 4546 ]; then pass "sample report: banner and 4545 lines"; else fail "sample report has $lines lines"; fi

echo "== (2) a file named in another case is found and keeps its name"
for name in KIRWEL.DAT Kirwel.Dat; do
  d=$(fresh_dir)
  cp "$fx/sample" "$d/$name"
  run_in "$d" win
  expect_win "report of $name" 0 "$fx/sample.report"
  d2=$(fresh_dir)
  cp "$fx/sample" "$d2/kirwel.dat"
  run_in "$d2" native /fm=1 /tm=4
  py crlf "$out" "$fx/switch14.report"
  run_in "$d" win /fm=1 /tm=4
  expect_win "exchange in $name" 0 "$fx/switch14.report"
  py exchanged "$fx/sample" "$fx/sample.14" 1 4
  expect_file "$name holds the exchange" "$d/$name" "$fx/sample.14"
  expect_listing "$name keeps its name, no temporary file" "$d" "$name "
done

echo "== (3) an exchange replaces the file"
# run_exchange FIXTURE A B: the exchange in a fresh directory, checked
# against the native tool's output and the computed file; leaves $d.
run_exchange() {
  local f=$1 a=$2 b=$3 nd
  nd=$(fresh_dir)
  cp "$fx/$f" "$nd/kirwel.dat"
  run_in "$nd" native "/fm=$a" "/tm=$b"
  py crlf "$out" "$fx/$f.$a$b.report"
  d=$(fresh_dir)
  cp "$fx/$f" "$d/kirwel.dat"
  run_in "$d" win "/fm=$a" "/tm=$b"
  expect_win "exchange $a/$b in $f: output" 0 "$fx/$f.$a$b.report"
  py exchanged "$fx/$f" "$fx/$f.$a$b" "$a" "$b"
  expect_file "exchange $a/$b in $f: file" "$d/kirwel.dat" "$fx/$f.$a$b"
  expect_listing "exchange $a/$b in $f: no temporary file" "$d" "kirwel.dat "
}
run_exchange random 1 4
run_exchange random.14 4 1
expect_file "exchanging back restores the file" "$d/kirwel.dat" "$fx/random"
run_exchange random 0 5
run_exchange short 0 5
size=$(stat -c %s "$d/kirwel.dat")
if [ "$size" = 86400 ]; then pass "short file comes back 86,400 bytes"; else fail "short file came back $size bytes"; fi
run_exchange long 2 3
# The old file is replaced by a new one, not rewritten in place: a second
# name of the old file keeps the old bytes.
d=$(fresh_dir)
cp "$fx/sample" "$d/kirwel.dat"
ln "$d/kirwel.dat" "$tmp/old-link"
run_in "$d" win /fm=0 /tm=3
py exchanged "$fx/sample" "$fx/sample.03" 0 3
expect_file "exchange 0/3 in sample: file" "$d/kirwel.dat" "$fx/sample.03"
expect_file "the old file was replaced, not rewritten" "$tmp/old-link" "$fx/sample"

echo "== (4) a kirwel.dat that may not be written is refused"
printf 'KIRWEL Switch V2.0 for Torvel 7.0\r\nSwitching 4 with 1\r\nCannot write kirwel.dat\r\n' >"$fx/refused"
for how in "attrib +r" "chmod a-w"; do
  d=$(fresh_dir)
  cp "$fx/sample" "$d/kirwel.dat"
  if [ "$how" = "attrib +r" ]; then
    (cd "$d" && "$wine" cmd /c attrib +r kirwel.dat) >/dev/null
  else
    chmod a-w "$d/kirwel.dat"
  fi
  # Both ways give the file wine's read-only attribute.
  (cd "$d" && "$wine" cmd /c attrib kirwel.dat) >"$tmp/attrib"
  if head -c 10 "$tmp/attrib" | grep -q R; then pass "$how sets the read-only attribute"; else fail "$how sets no read-only attribute"; fi
  run_in "$d" win /fm=1 /tm=4
  expect_win "read-only ($how): refused" 1 "$fx/refused"
  expect_file "read-only ($how): file intact" "$d/kirwel.dat" "$fx/sample"
  expect_listing "read-only ($how): no temporary file" "$d" "kirwel.dat "
done

# A running board keeps kirwel.dat open. hold.exe opens it the way such a
# program may, then runs kswitch.exe: shared for reading only, the probe
# for writing already fails; shared for reading and writing as well, the
# temporary file is written and only the replace fails, and the temporary
# file must go.
cat >"$tmp/hold.c" <<'EOF_HOLD'
#include <process.h>
#include <windows.h>

/* hold r|rw FILE PROGRAM ARGS...: runs PROGRAM while FILE is open here,
   shared for reading (r) or for reading and writing (rw), never for
   deletion; exits with PROGRAM's status. */
int main(int argc, char** argv) {
  if (argc < 4) return 125;
  const DWORD share = argv[1][1] == 'w' ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  HANDLE held = CreateFileA(argv[2], GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (held == INVALID_HANDLE_VALUE) return 126;
  const int status = (int)_spawnv(_P_WAIT, argv[3], (const char* const*)(argv + 3));
  CloseHandle(held);
  return status;
}
EOF_HOLD
x86_64-w64-mingw32-gcc-posix -Wall -Wextra -Werror -O2 -static -o "$tmp/hold.exe" "$tmp/hold.c"
win_exe=$("$wine" winepath -w "$exe" | tr -d '\r')
for share in r rw; do
  d=$(fresh_dir)
  cp "$fx/sample" "$d/kirwel.dat"
  status=0
  (cd "$d" && "$wine" "$tmp/hold.exe" "$share" kirwel.dat "$win_exe" /fm=1 /tm=4) >"$out" 2>"$err" || status=$?
  expect_win "kirwel.dat held open ($share): refused" 1 "$fx/refused"
  expect_file "kirwel.dat held open ($share): file intact" "$d/kirwel.dat" "$fx/sample"
  expect_listing "kirwel.dat held open ($share): no temporary file" "$d" "kirwel.dat "
done

echo "== (5) messages"
printf 'KIRWEL Switch V2.0 for Torvel 7.0\r\nSwitch and KIRWEL.DAT output\r\n\r\n     /fm=<num>   The from menu\r\n     /tm=<num>   The target menu\r\n' >"$fx/help"
printf 'KIRWEL Switch V2.0 for Torvel 7.0\r\nMissing option!\r\ntry /help\r\n' >"$fx/missing"
printf 'KIRWEL Switch V2.0 for Torvel 7.0\r\nMenu number out of range (0-5)!\r\ntry /help\r\n' >"$fx/range"
printf 'KIRWEL Switch V2.0 for Torvel 7.0\r\nCannot find kirwel.dat\r\n' >"$fx/nofile"
d=$(fresh_dir)
cp "$fx/sample" "$d/kirwel.dat"
run_in "$d" win /help
expect_win "/help" 0 "$fx/help"
run_in "$d" win /fm=1
expect_win "a lone /fm=1" 0 "$fx/missing"
run_in "$d" win /fm=1 /tm=6
expect_win "/fm=1 /tm=6" 0 "$fx/range"
expect_file "messages leave the file alone" "$d/kirwel.dat" "$fx/sample"
d=$(fresh_dir)
run_in "$d" win
expect_win "no kirwel.dat" 0 "$fx/nofile"
mkdir "$d/kirwel.dat"
run_in "$d" win /fm=1 /tm=4
expect_win "a directory named kirwel.dat" 0 "$fx/nofile"

echo
if [ ${#failures[@]} -gt 0 ]; then
  echo "windows: ${#failures[@]} check(s) FAILED, $checks passed:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "windows: all $checks checks passed, standard error empty in every run (kswitch.exe under $("$wine" --version))"
