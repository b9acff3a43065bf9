# The hardening that distributions give every package they build, for the
# builds that are packaged (Release and RelWithDebInfo). Sanitized and fuzz
# builds bring their own instrumentation and are never shipped, so they are
# left as they are.
#
# Linux: checked buffer and string calls (_FORTIFY_SOURCE, which needs the
# optimisation those two builds have), stack canaries, a position-independent
# executable, and full RELRO with immediate binding, so the relocated tables
# are read-only before main runs.
# Windows (mingw-w64): the same canaries and checked calls, and an image that
# may be loaded anywhere (also above 4 GiB where the target has that much
# room: 64-bit Windows) with a non-executable stack and heap. Each option of
# the image's is asked of the target's linker: one that does not exist there
# (--high-entropy-va for 32-bit Windows) is left out by that answer, the
# others kept, and packaging.hardening holds the program to what was kept.
if(KSWITCH_SANITIZE OR KSWITCH_FUZZ)
  return()
endif()

set(kswitch_hardened $<CONFIG:Release,RelWithDebInfo>)
# -U first: some compilers define _FORTIFY_SOURCE themselves, and a second
# definition would be a warning, an error in CI.
add_compile_options(
  "$<${kswitch_hardened}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # The canaries and checked calls live in libssp there, which the compiler
  # driver links only when it sees the option at link time too.
  include(CheckLinkerFlag)
  set(kswitch_image_options -fstack-protector-strong)
  foreach(option dynamicbase nxcompat high-entropy-va)
    string(MAKE_C_IDENTIFIER "KSWITCH_LINKER_HAS_${option}" known)
    check_linker_flag(CXX "LINKER:--${option}" ${known})
    if(${known})
      list(APPEND kswitch_image_options "LINKER:--${option}")
    endif()
  endforeach()
  add_link_options("$<${kswitch_hardened}:${kswitch_image_options}>")
else()
  add_compile_options("$<${kswitch_hardened}:-fPIE>")
  add_link_options("$<${kswitch_hardened}:-pie;LINKER:-z,relro,-z,now>")
endif()
