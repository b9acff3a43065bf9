# Cross build for 64-bit big-endian s390x Linux with Debian's cross compiler
# (package g++-s390x-linux-gnu); its tests run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(kswitch_cross_triplet s390x-linux-gnu)
set(kswitch_cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
