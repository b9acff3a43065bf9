# Cross build for 32-bit ARM Linux (arm-linux-gnueabihf) with Debian's cross
# compiler (package g++-arm-linux-gnueabihf). Here long, size_t and off_t
# are no longer the same width, which is what this build is for. Its tests
# run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(kswitch_cross_triplet arm-linux-gnueabihf)
set(kswitch_cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
