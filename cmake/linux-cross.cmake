# What the Linux cross builds share, included by their toolchain files once
# these have set kswitch_cross_triplet (Debian's name for the target, as in
# its package g++-<triplet>) and kswitch_cross_qemu (the user-mode emulator,
# package qemu-user). The target's libraries live under /usr/<triplet>, where
# the emulator finds them with -L.
set(CMAKE_SYSTEM_NAME Linux)

set(kswitch_cross_sysroot /usr/${kswitch_cross_triplet})
set(CMAKE_C_COMPILER ${kswitch_cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${kswitch_cross_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH ${kswitch_cross_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# An absolute path: the end-to-end tests exec the emulator themselves.
find_program(KSWITCH_QEMU ${kswitch_cross_qemu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KSWITCH_QEMU} -L ${kswitch_cross_sysroot})
