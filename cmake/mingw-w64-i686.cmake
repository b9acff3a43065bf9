# Cross build of kswitch.exe for 32-bit Windows (x86) with Debian's
# mingw-w64 (g++-mingw-w64-i686-posix), through the windows32 preset, which
# runs the suite under 32-bit wine (Debian's wine32):
#   cmake --preset windows32 && cmake --build --preset windows32 && ctest --preset windows32
# The 32-bit editions of Windows are the ones that still run DOS programs,
# and so the board, themselves.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(kswitch_mingw_prefix i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
