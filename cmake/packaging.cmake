# Installation and packages. `cmake --install` and cpack share these rules:
# on Linux a .deb (cmake/packaging_deb.cmake), in a Windows build a .zip to
# unpack in the board's directory (cmake/packaging_zip.cmake), and from any
# build a source archive (cpack --config CPackSourceConfig.cmake).
include(GNUInstallDirs)
# Files made for the packages (README.txt, changelog.gz, ...).
set(kswitch_package_files ${PROJECT_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${kswitch_package_files})

set(CPACK_PACKAGE_NAME kswitch)
set(CPACK_PACKAGE_VENDOR "the kswitch authors")
set(CPACK_PACKAGE_CONTACT "kswitch developers <developers@kswitch.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exchange two KIRWEL menus and report the board configuration")
set(CPACK_PACKAGE_DESCRIPTION "kswitch reads the KIRWEL bulletin-board configuration file kirwel.dat
in the current directory, optionally exchanges two of the board's six
menus and saves the file atomically, and prints a complete plain-text
report of the configuration.

With --json it prints the configuration as one JSON document instead,
and --apply reads an edited document back: it checks the whole document
first, then writes only the fields it changes, with the same locked,
atomic save (--dry-run says what would change and saves nothing).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_zip.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_deb.cmake)
endif()

# The strip that an installing strip does keeps the compiler's .comment
# section (its name and version, in every object), which nobody running
# the tool needs.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${kswitch_program_destination}/$<TARGET_FILE_NAME:kswitch>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")

# The source archive holds what the repository tracks: no build folders,
# no version-control data, no editor leftovers.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
# Build folders are those of this tree, never a folder above it that is
# named build-something: matched from the tree's own path on.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\\\\\1" kswitch_source_pattern "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
  "/\\\\.git/" "/\\\\.git$" "^${kswitch_source_pattern}/build[^/]*/" "/_CPack_Packages/"
  "~$" "/#[^/]*#$" "/\\\\.#" "\\\\.sw[a-p]$" "\\\\.orig$" "\\\\.rej$" "/\\\\.DS_Store$"
  "/\\\\.vscode/" "/\\\\.idea/" "/\\\\.cache/" "/compile_commands\\\\.json$")

include(CPack)
