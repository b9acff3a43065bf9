# Sanitized builds. Included before any target is defined, so the flags reach
# every library, the tool, the sample builder and the tests alike: the
# end-to-end tests then run a sanitized kswitch, whose reports go to its
# standard error, which the tests require to stay empty.
#
#   KSWITCH_SANITIZE=ON  AddressSanitizer and UndefinedBehaviorSanitizer
#                        (g++ or clang++); any finding ends the process.
#   KSWITCH_FUZZ=ON      the same, plus libFuzzer coverage, and builds the
#                        targets under fuzz/ (clang++ only).

option(KSWITCH_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KSWITCH_FUZZ "Build the libFuzzer targets under fuzz/ (clang++ only; implies KSWITCH_SANITIZE)" OFF)

if(KSWITCH_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "KSWITCH_FUZZ needs clang++ (libFuzzer); ${CMAKE_CXX_COMPILER_ID} has none, so fuzz/ is not built")
  set(KSWITCH_FUZZ OFF CACHE BOOL "" FORCE)
endif()

set(kswitch_sanitizers address,undefined)
if(KSWITCH_SANITIZE OR KSWITCH_FUZZ)
  # -fno-sanitize-recover: an undefined-behaviour report aborts like an
  # address error instead of printing and carrying on with status 0.
  set(kswitch_sanitizer_flags -fsanitize=${kswitch_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(KSWITCH_FUZZ)
    # Coverage feedback in the code under test; only the fuzz targets link
    # libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link ${kswitch_sanitizer_flags})
  else()
    add_compile_options(${kswitch_sanitizer_flags})
  endif()
  add_link_options(-fsanitize=${kswitch_sanitizers})
endif()
