# Cross build of kswitch.exe for 64-bit Windows with Debian's mingw-w64,
# through the windows preset, which runs the suite under wine:
#   cmake --preset windows && cmake --build --preset windows && ctest --preset windows
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(kswitch_mingw_prefix x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
