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
# may be loaded anywhere (also above 4 GiB) with a non-executable stack and
# heap.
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
  add_link_options("$<${kswitch_hardened}:-fstack-protector-strong;LINKER:--dynamicbase,--nxcompat,--high-entropy-va>")
else()
  add_compile_options("$<${kswitch_hardened}:-fPIE>")
  add_link_options("$<${kswitch_hardened}:-pie;LINKER:-z,relro,-z,now>")
endif()
