# Cross build for 64-bit ARM Linux (a Raspberry Pi's aarch64-linux-gnu) with
# Debian's cross compiler (package g++-aarch64-linux-gnu); its tests run under
# qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(kswitch_cross_triplet aarch64-linux-gnu)
set(kswitch_cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
