#!/usr/bin/env bash
# Big-endian check. kirwel.dat is little-endian on every host, so kswitch must
# decode and write it the same on a big-endian machine. This cross-builds the
# tool and its tests for s390x, runs the whole test suite under user-mode
# emulation, and then compares the emulated tool with a native build of the
# same sources: the report of the sample board and of a file of random bytes,
# and the bytes an exchange leaves on disk, must be identical.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v perl >/dev/null || need+=(perl)
command -v s390x-linux-gnu-g++ >/dev/null || need+=(g++-s390x-linux-gnu)
command -v qemu-s390x >/dev/null || need+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(libgtest-dev)
. ci/install-missing.sh
install_missing "${need[@]}"

# CI=true turns every build warning into an error, as in the main build.
export CI="${CI:-true}"
jobs=$(nproc)

echo "== bigendian: cross build for s390x (build-s390x/)"
cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE="$root/cmake/s390x-linux-gnu.cmake"
cmake --build build-s390x -j "$jobs"
# Make sure this really is a big-endian program and not a host one.
if [ "$(od -An -tx1 -j5 -N1 build-s390x/kswitch | tr -d ' ')" != 02 ]; then
  echo "bigendian: build-s390x/kswitch is not a big-endian ELF file" >&2
  exit 1
fi

echo "== bigendian: the test suite under emulation"
# A failure here does not stop the script: the comparisons below still show
# where the two builds part.
ctest_status=0
ctest --test-dir build-s390x --output-on-failure -j "$jobs" || ctest_status=$?

echo "== bigendian: native reference build (build-s390x-native/)"
cmake -S . -B build-s390x-native -DBUILD_TESTING=OFF
cmake --build build-s390x-native -j "$jobs" --target kswitch

native=("$root/build-s390x-native/kswitch")
emulated=(qemu-s390x -L /usr/s390x-linux-gnu "$root/build-s390x/kswitch")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fixed seed, so a failure can be reproduced byte for byte.
perl -e 'srand(20240601); print map { chr(int(rand(256))) } 1 .. 86400' >"$work/random.dat"

passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }

if [ "$ctest_status" -eq 0 ]; then
  pass "the whole test suite under emulation (ctest)"
else
  fail "the test suite under emulation (ctest exit status $ctest_status)"
fi

# run NAME INPUT ARGS...: runs both builds in directories of their own, each
# on a copy of INPUT named kirwel.dat, and keeps what they print, their exit
# status, what they write on standard error and the file they leave.
run() {
  local name=$1 input=$2 side
  shift 2
  for side in native emulated; do
    local dir="$work/$name.$side"
    mkdir "$dir"
    cp "$input" "$dir/kirwel.dat"
    local -n cmd=$side
    local status=0
    (cd "$dir" && "${cmd[@]}" "$@" >"$work/$name.$side.out" 2>"$work/$name.$side.err") || status=$?
    echo "$status" >"$work/$name.$side.status"
  done
}

# same NAME WHAT: the two builds' WHAT files (out, status, or the file left in
# their directory) are byte-identical, and neither wrote to standard error.
same() {
  local name=$1 what=$2 a b
  if [ "$what" = file ]; then
    a="$work/$name.native/kirwel.dat" b="$work/$name.emulated/kirwel.dat"
  else
    a="$work/$name.native.$what" b="$work/$name.emulated.$what"
  fi
  if cmp "$a" "$b" && [ ! -s "$work/$name.native.err" ] && [ ! -s "$work/$name.emulated.err" ]; then
    pass "$name: $what identical ($(wc -c <"$a") bytes)"
  else
    fail "$name: $what differs between the native and the s390x build"
  fi
}

run sample-report examples/kirwel.dat
same sample-report out
same sample-report status
run random-report "$work/random.dat"
same random-report out
same random-report status

# saved NAME ORIGINAL: identical results prove nothing unless the emulated
# exchange succeeded and really changed the file.
saved() {
  if [ "$(cat "$work/$1.emulated.status")" = 0 ] && ! cmp -s "$work/$1.emulated/kirwel.dat" "$2"; then
    pass "$1: the exchange was saved"
  else
    fail "$1: the exchange under emulation failed or left the file as it was"
  fi
}

run sample-exchange examples/kirwel.dat /fm=1 /tm=4
same sample-exchange out
same sample-exchange file
saved sample-exchange examples/kirwel.dat
run random-exchange "$work/random.dat" /fm=0 /tm=5
same random-exchange out
same random-exchange file
saved random-exchange "$work/random.dat"

echo "bigendian: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
