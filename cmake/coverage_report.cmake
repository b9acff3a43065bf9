# Prints gcov's line and branch summary for each source file of the tool:
#   cmake -DGCOV=gcov -DSOURCE_DIR=<src> -DBINARY_DIR=<build> -P coverage_report.cmake
# The .gcov files land in <build>/coverage/, one per source, with the count
# of every line and branch for a closer look.
file(GLOB_RECURSE counters "${BINARY_DIR}/CMakeFiles/*.gcda")
list(FILTER counters INCLUDE REGEX "/kswitch_(board|os|report|app)\\.dir/|/kswitch\\.dir/")
if(NOT counters)
  message(FATAL_ERROR "No coverage counters under ${BINARY_DIR}: run ctest in this build first")
endif()
file(MAKE_DIRECTORY "${BINARY_DIR}/coverage")
foreach(counter IN LISTS counters)
  execute_process(COMMAND "${GCOV}" -b -p -s "${SOURCE_DIR}" "${counter}"
    WORKING_DIRECTORY "${BINARY_DIR}/coverage"
    OUTPUT_VARIABLE summary ERROR_QUIET)
  # gcov prints a block per file it saw; keep the tool's own sources.
  string(REGEX MATCHALL "File '[^']+'\n[^\n]*\n[^\n]*\n[^\n]*\n[^\n]*" blocks "${summary}")
  foreach(block IN LISTS blocks)
    if(block MATCHES "^File '([^/'][^']*)'" AND NOT block MATCHES "^File '/")
      string(REPLACE "\n" "  " one_line "${block}")
      message(STATUS "${one_line}")
    endif()
  endforeach()
endforeach()
