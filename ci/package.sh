#!/usr/bin/env bash
# Runs the packaging checks (tests/packaging, `ctest -L packaging`) the way
# CI does, until the CI presets run them: a Release build in build-pkg/ with
# the real install of the .deb switched on, and a Windows cross build in
# build-pkg-win/ for the .zip.
set -euo pipefail
cd "$(dirname "$0")/.."
export CI="${CI:-true}"  # CI=true makes every build warning an error
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

need=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have g++ || need+=(g++)
have groff || need+=(groff-base)
have man || need+=(man-db)
have strace || need+=(strace)
have dpkg-shlibdeps || need+=(dpkg-dev)
have lintian || need+=(lintian)
have unzip || need+=(unzip)
have x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64-posix)
have x86_64-w64-mingw32-objdump || need+=(binutils-mingw-w64-x86-64)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
. ci/install-missing.sh
install_missing "${need[@]}"

cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DKSWITCH_CI_INSTALL_CHECKS=ON
cmake --build build-pkg -j "$jobs"
ctest --test-dir build-pkg -L packaging -j "$jobs" --output-on-failure

# Only the tool and the zip's texts: the packaging checks need no more, and
# cpack must not build the rest either.
cmake -S . -B build-pkg-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build build-pkg-win -j "$jobs" --target kswitch kswitch_package_files
ctest --test-dir build-pkg-win -L packaging --output-on-failure
