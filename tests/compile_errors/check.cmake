# One compile check: cmake -DCOMPILER=... -DSOURCE_DIR=... -DCASE=... -DREASON=... -P check.cmake
# Compiles bad_rows.cpp with BAD_ROW_<CASE> defined. With an empty REASON
# the compiler must accept it; otherwise it must refuse it, and its
# messages must hold REASON.
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I${SOURCE_DIR} -DBAD_ROW_${CASE}
          ${SOURCE_DIR}/tests/compile_errors/bad_rows.cpp
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(REASON STREQUAL "")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${COMPILER} refused the well-formed rows:\n${out}")
  endif()
  message(STATUS "${COMPILER} compiles the well-formed rows")
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "${COMPILER} compiled the ${CASE} row, which it must refuse")
endif()
string(FIND "${out}" "${REASON}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${COMPILER} refused the ${CASE} row, but not for the reason \"${REASON}\":\n${out}")
endif()
message(STATUS "${COMPILER} refuses the ${CASE} row: ${REASON}")
