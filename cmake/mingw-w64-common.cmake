# What both Windows toolchains share (mingw-w64-x86_64.cmake and
# mingw-w64-i686.cmake), each of which names its processor and its
# compilers' prefix (kswitch_mingw_prefix) first.
# The tool is linked statically, libgcc and libstdc++ included, so that
# kswitch.exe runs on a bare Windows with nothing but the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)

# The posix flavour (winpthreads threading model) is the one CI installs;
# kswitch uses no threads, so either flavour builds the same tool.
set(CMAKE_C_COMPILER ${kswitch_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kswitch_mingw_prefix}-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${kswitch_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
