# Cross build for 32-bit ARM Linux (arm-linux-gnueabihf) with Debian's cross
# compiler (package g++-arm-linux-gnueabihf). Here long, size_t and off_t
# are no longer the same width, which is what this build is for. Test
# programs run under user-mode emulation (package qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(kswitch_cross_sysroot /usr/arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CMAKE_FIND_ROOT_PATH ${kswitch_cross_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# An absolute path: the end-to-end tests exec the emulator themselves.
find_program(KSWITCH_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KSWITCH_QEMU_ARM} -L ${kswitch_cross_sysroot})
