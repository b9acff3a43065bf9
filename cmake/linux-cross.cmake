# Cross build for Linux on another processor with Debian's cross compiler
# (package g++-<triplet>); its tests run under the user-mode emulator
# qemu-<processor> (package qemu-user). The preset names the target:
#   KSWITCH_CROSS_TRIPLET    Debian's name for it, such as aarch64-linux-gnu
#   KSWITCH_CROSS_PROCESSOR  its processor as CMake and qemu name it, such as
#                            aarch64, arm or s390x
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#         -DKSWITCH_CROSS_TRIPLET=aarch64-linux-gnu -DKSWITCH_CROSS_PROCESSOR=aarch64
# The target's libraries live under /usr/<triplet>, where the emulator finds
# them with -L.
foreach(name KSWITCH_CROSS_TRIPLET KSWITCH_CROSS_PROCESSOR)
  if(NOT ${name})
    message(FATAL_ERROR "cmake/linux-cross.cmake needs -D${name}=... (the presets s390x, aarch64 and armhf set it)")
  endif()
endforeach()
# The compiler checks run in projects of their own, which see these two only
# when they are passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KSWITCH_CROSS_TRIPLET KSWITCH_CROSS_PROCESSOR)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KSWITCH_CROSS_PROCESSOR})

set(kswitch_cross_sysroot /usr/${KSWITCH_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${KSWITCH_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KSWITCH_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH ${kswitch_cross_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# An absolute path: the end-to-end tests exec the emulator themselves.
find_program(KSWITCH_QEMU qemu-${KSWITCH_CROSS_PROCESSOR} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KSWITCH_QEMU} -L ${kswitch_cross_sysroot})
