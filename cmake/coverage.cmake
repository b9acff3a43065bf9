# Coverage build (KSWITCH_COVERAGE=ON, g++): every target is compiled with
# gcov's counters. Run the suite, then `cmake --build <dir> --target
# coverage_report` prints, per source file of the tool, the share of lines
# and of branches that the suite ran. It is a map of what the tests never
# take, not a pass mark: no figure fails anything.
option(KSWITCH_COVERAGE "Build with gcov counters (g++) and add the coverage_report target" OFF)

if(KSWITCH_COVERAGE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "KSWITCH_COVERAGE needs g++ (gcov); this is ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # The C++ library's templates are not counted: an instance of one that
  # several objects share is kept from one object in one program and from
  # another in the next, and their counters then do not merge ("Merge
  # mismatch") when several programs run the same objects.
  add_compile_options(--coverage -O0 -fprofile-exclude-files=^/usr/)
  add_link_options(--coverage)
  find_program(KSWITCH_GCOV gcov REQUIRED)
  add_custom_target(coverage_report
    COMMAND ${CMAKE_COMMAND} -DGCOV=${KSWITCH_GCOV} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DBINARY_DIR=${PROJECT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/coverage_report.cmake
    COMMENT "Lines and branches the test suite ran, per source file"
    VERBATIM)
endif()
