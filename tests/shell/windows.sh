#!/usr/bin/env bash
# kswitch.exe under wine, in fresh directories, byte for byte:
# windows.sh HOLD-OPEN-EXE BUILD-DIR REFERENCE. The report against the
# native tool's with CR LF line ends; KIRWEL.DAT found and kept under its
# name; exchanges that replace the file; a read-only or held-open file
# refused; the short messages and their exit statuses; an empty standard
# error throughout. And the program itself: no DLL beyond Windows' own, and
# the report's formatter linked in.
. "$(dirname "$0")/../lib/harness.sh"
hold=$1 build=$2 reference=$3
[ -n "$KSWITCH_EMULATOR" ] || skip_all "no emulator to run Windows programs with"
[ -n "$reference" ] && [ -x "$reference" ] ||
  skip_all "no native kswitch to compare with (build the default preset first, or set KSWITCH_REFERENCE_TOOL)"
exe=$KSWITCH
wine=($KSWITCH_EMULATOR)
work=$(scratch)

# Linked statically, kswitch.exe needs only DLLs that every Windows has.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }' | sort -u)
foreign=$(grep -viE '^(kernel32|msvcrt|advapi32)\.dll$' <<<"$dlls" || true)
check "kswitch.exe imports only Windows' own DLLs: $(echo $dlls)" [ -n "$dlls" ] && [ -z "$foreign" ]

# The report is formatted by the C99 formatter that mingw-w64 links into
# kswitch.exe (libstdc++ requires it), not by the msvcrt.dll of whichever
# Windows runs it, nor by wine's: the bytes that wine shows below are those
# of every Windows, and only the line ends come from the C runtime's text
# stream. No object of the tool may call msvcrt's printf.
objs=$(find "$build/CMakeFiles" -name '*.obj' -path '*kswitch_*' ! -path '*make_sample*' ! -path '*test*' ! -path '*hold*' | sort)
calls=$(x86_64-w64-mingw32-nm -u $objs | awk '$1 == "U" { print $2 }' | sort -u)
msvcrt_printf=$(grep printf <<<"$calls" | grep -v '^__mingw_' | tr '\n' ' ' || true)
begin "the report's formatter is mingw-w64's, linked in"
[ -n "$objs" ] || bad "no objects of the tool under $build/CMakeFiles"
grep -qx __mingw_vsnprintf <<<"$calls" || bad "the tool's objects do not call __mingw_vsnprintf"
[ -z "$msvcrt_printf" ] || bad "the tool's objects call msvcrt's formatter: $msvcrt_printf"
end

# The wrapper runs wine as an unprivileged user when this runs as root; that
# user must own the directories it saves in.
wine_user=${KSWITCH_WINE_USER:-nobody}
fresh_dir() {
  local d
  d=$(mktemp -d "$work/run.XXXXXX")
  [ "$(id -u)" = 0 ] && chown "$wine_user" "$d"
  echo "$d"
}
put() { # put FILE DIR NAME: a copy the wine user owns
  cp "$1" "$2/$3"
  [ "$(id -u)" = 0 ] && chown "$wine_user" "$2/$3"
  return 0
}
listing() { (cd "$1" && ls -A | tr '\n' ' '); }
crlf() { sed 's/$/\r/' "$1" >"$2"; }

# run_in DIR win|native ARGS...: stdout in $out, stderr in $err, status in $status.
out=$work/stdout err=$work/stderr
run_in() {
  local dir=$1 tool=$2
  shift 2
  status=0
  if [ "$tool" = win ]; then
    (cd "$dir" && "${wine[@]}" "$exe" "$@") >"$out" 2>"$err" || status=$?
  else
    (cd "$dir" && "$reference" "$@") >"$out" 2>"$err" || status=$?
  fi
}
# expect_win WHAT STATUS EXPECTED-STDOUT: the last wine run, as one case.
expect_win() {
  begin "$1"
  [ "$status" = "$2" ] || bad "exit status $status, expected $2"
  [ -s "$err" ] && bad "standard error is not empty: $(head -c 300 "$err")"
  grep -q $'[^\r]$' "$out" && bad "a line does not end in CR LF"
  cmp "$3" "$out" || bad "the output differs from $(basename "$3")"
  end
}
expect_file() { check "$1" cmp "$3" "$2"; }
expect_listing() {
  local got
  got=$(listing "$2")
  [ "$got" = "$3" ] && check "$1" true || bad "$1: the directory holds $got, expected $3"
}
# expected NAME INPUT ARGS...: the native tool's output (CR LF) in
# $fx/NAME.out and the file it leaves in $fx/NAME.file.
expected() {
  local name=$1 input=$2 d
  shift 2
  d=$(mktemp -d "$work/native.XXXXXX")
  cp "$input" "$d/kirwel.dat"
  run_in "$d" native "$@"
  crlf "$out" "$fx/$name.out"
  cp "$d/kirwel.dat" "$fx/$name.file"
}

fx=$work/fixtures
mkdir "$fx"
cp "$KSWITCH_SOURCE_DIR/examples/kirwel.dat" "$fx/sample"
head -c 86400 /dev/urandom >"$fx/random"
head -c 86400 /dev/zero | tr '\0' '\377' >"$fx/ones"
head -c 30000 /dev/urandom >"$fx/short"
head -c 90000 /dev/urandom >"$fx/long"

# ------------------------------------------- reports
for f in sample random ones; do
  expected "$f.report" "$fx/$f"
  d=$(fresh_dir)
  put "$fx/$f" "$d" kirwel.dat
  run_in "$d" win
  expect_win "report of $f" 0 "$fx/$f.report.out"
  expect_file "report of $f leaves the file alone" "$d/kirwel.dat" "$fx/$f"
done
check "the sample's report is the banner and 4545 lines" [ "$(wc -l <"$fx/sample.report.out")" = 4546 ]

# ------------------------------- a name in another case is found and kept
expected sample.14 "$fx/sample" /fm=1 /tm=4
for name in KIRWEL.DAT Kirwel.Dat; do
  d=$(fresh_dir)
  put "$fx/sample" "$d" "$name"
  run_in "$d" win
  expect_win "report of $name" 0 "$fx/sample.report.out"
  run_in "$d" win /fm=1 /tm=4
  expect_win "exchange in $name" 0 "$fx/sample.14.out"
  expect_file "$name holds the exchange" "$d/$name" "$fx/sample.14.file"
  expect_listing "$name keeps its name, no temporary file" "$d" "$name "
done

# ------------------------------------------- exchanges replace the file
# exchange FIXTURE A B: in a fresh directory, against the native tool's
# output and file; leaves the directory in $d.
exchange() {
  local f=$1 a=$2 b=$3
  expected "$f.$a$b" "$fx/$f" "/fm=$a" "/tm=$b"
  d=$(fresh_dir)
  put "$fx/$f" "$d" kirwel.dat
  run_in "$d" win "/fm=$a" "/tm=$b"
  expect_win "exchange $a/$b in $f: output" 0 "$fx/$f.$a$b.out"
  expect_file "exchange $a/$b in $f: file" "$d/kirwel.dat" "$fx/$f.$a$b.file"
  expect_listing "exchange $a/$b in $f: no temporary file" "$d" "kirwel.dat "
}
exchange random 1 4
check "exchange 1/4 changed the file" eval '! cmp -s "$fx/random" "$d/kirwel.dat"'
cp "$fx/random.14.file" "$fx/random.14"
exchange random.14 4 1
expect_file "exchanging back restores the file" "$d/kirwel.dat" "$fx/random"
exchange random 0 5
exchange short 0 5
check "a short file comes back 86,400 bytes" [ "$(stat -c %s "$d/kirwel.dat")" = 86400 ]
exchange long 2 3
# The old file is replaced by a new one, not rewritten in place: a second
# name of the old file keeps the old bytes.
d=$(fresh_dir)
put "$fx/sample" "$d" kirwel.dat
ln "$d/kirwel.dat" "$work/old-link"
run_in "$d" win /fm=0 /tm=3
expected sample.03 "$fx/sample" /fm=0 /tm=3
expect_file "exchange 0/3 in sample: file" "$d/kirwel.dat" "$fx/sample.03.file"
expect_file "the old file was replaced, not rewritten" "$work/old-link" "$fx/sample"

# ------------------------------- a kirwel.dat that may not be written
printf 'KIRWEL Switch V2.0 for Torvel 7.0\r\nSwitching 4 with 1\r\nCannot write kirwel.dat\r\n' >"$fx/refused"
for how in "attrib +r" "chmod a-w"; do
  d=$(fresh_dir)
  put "$fx/sample" "$d" kirwel.dat
  if [ "$how" = "attrib +r" ]; then
    (cd "$d" && "${wine[@]}" cmd /c attrib +r kirwel.dat) >/dev/null 2>&1
  else
    chmod a-w "$d/kirwel.dat"
  fi
  # Both ways give the file wine's read-only attribute.
  (cd "$d" && "${wine[@]}" cmd /c attrib kirwel.dat) >"$work/attrib" 2>/dev/null
  check "$how sets the read-only attribute" eval 'head -c 10 "$work/attrib" | grep -q R'
  run_in "$d" win /fm=1 /tm=4
  expect_win "read-only ($how): refused" 1 "$fx/refused"
  expect_file "read-only ($how): file intact" "$d/kirwel.dat" "$fx/sample"
  expect_listing "read-only ($how): no temporary file" "$d" "kirwel.dat "
done

# A running board keeps kirwel.dat open. Shared for reading only, the probe
# for writing already fails; shared for reading and writing as well, the
# temporary file is written and only the replace fails, and it must go.
win_exe=$("${wine[@]}" winepath -w "$exe" 2>/dev/null | tr -d '\r')
for share in r rw; do
  d=$(fresh_dir)
  put "$fx/sample" "$d" kirwel.dat
  status=0
  (cd "$d" && "${wine[@]}" "$hold" "$share" kirwel.dat "$win_exe" /fm=1 /tm=4) >"$out" 2>"$err" || status=$?
  expect_win "kirwel.dat held open ($share): refused" 1 "$fx/refused"
  expect_file "kirwel.dat held open ($share): file intact" "$d/kirwel.dat" "$fx/sample"
  expect_listing "kirwel.dat held open ($share): no temporary file" "$d" "kirwel.dat "
done

# ------------------------------------------- messages
printf 'KIRWEL Switch V2.0 for Torvel 7.0\r\nSwitch and KIRWEL.DAT output\r\n\r\n     /fm=<num>   The from menu\r\n     /tm=<num>   The target menu\r\n' >"$fx/help"
printf 'KIRWEL Switch V2.0 for Torvel 7.0\r\nMissing option!\r\ntry /help\r\n' >"$fx/missing"
printf 'KIRWEL Switch V2.0 for Torvel 7.0\r\nMenu number out of range (0-5)!\r\ntry /help\r\n' >"$fx/range"
printf 'KIRWEL Switch V2.0 for Torvel 7.0\r\nCannot find kirwel.dat\r\n' >"$fx/nofile"
d=$(fresh_dir)
put "$fx/sample" "$d" kirwel.dat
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
finish
