# Registers a shell check under tests/ as a CTest test:
#   kswitch_shell_test(NAME <label>.<case> SCRIPT <file> LABELS <label>... [ARGS <arg>...] [SERIAL])
# named by its first label and its case in lower case, words joined by "-"
# (faults.signal-during-save), so that ctest -L and ctest -R find the same.
# The script sources tests/shell/harness.sh; it finds the built tool in
# $KSWITCH, the emulator words of a cross build in $KSWITCH_EMULATOR and the
# source tree in $KSWITCH_SOURCE_DIR. Exit status 77 marks a check that
# cannot run on this machine (no root, no strace, no mount) as skipped.
function(kswitch_shell_test)
  cmake_parse_arguments(arg "SERIAL" "NAME;SCRIPT" "LABELS;ARGS" ${ARGN})
  list(GET arg_LABELS 0 label)
  if(NOT arg_NAME MATCHES "^${label}\\.[a-z0-9]+(-[a-z0-9]+)*$")
    message(FATAL_ERROR "shell check ${arg_NAME}: name it ${label}.<case in lower case, words joined by ->")
  endif()
  add_test(NAME ${arg_NAME} COMMAND bash ${arg_SCRIPT} ${arg_ARGS})
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set_tests_properties(${arg_NAME} PROPERTIES
    LABELS "${arg_LABELS}"
    SKIP_RETURN_CODE 77
    ENVIRONMENT "KSWITCH=$<TARGET_FILE:kswitch>;KSWITCH_EMULATOR=${emulator};KSWITCH_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # The fixtures every check of the build needs first (tests/CMakeLists.txt
  # sets them: a Windows build's wine prefix).
  if(kswitch_required_fixtures)
    set_tests_properties(${arg_NAME} PROPERTIES FIXTURES_REQUIRED "${kswitch_required_fixtures}")
  endif()
  if(arg_SERIAL)
    set_tests_properties(${arg_NAME} PROPERTIES RUN_SERIAL ON)
  endif()
endfunction()
