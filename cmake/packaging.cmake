# Installation and packages. On Linux, `cmake --install` puts the program in
# bin/ and the manual page in share/man/man1/, and cpack builds a .deb. In a
# Windows build, cpack builds a .zip that holds kswitch.exe and README.txt
# side by side, ready to unpack in the board's directory.
include(GNUInstallDirs)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  # README.md with CR LF line ends, rebuilt whenever README.md changes.
  set(kswitch_readme_txt ${PROJECT_BINARY_DIR}/README.txt)
  add_custom_command(OUTPUT ${kswitch_readme_txt}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${kswitch_readme_txt}
            -P ${CMAKE_CURRENT_LIST_DIR}/crlf_text.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/crlf_text.cmake
    COMMENT "Writing README.txt with CR LF line ends"
    VERBATIM)
  add_custom_target(kswitch_readme_txt ALL DEPENDS ${kswitch_readme_txt})
  install(TARGETS kswitch RUNTIME DESTINATION .)
  install(FILES ${kswitch_readme_txt} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  install(TARGETS kswitch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/kswitch.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CPACK_GENERATOR DEB)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()

set(CPACK_PACKAGE_NAME kswitch)
set(CPACK_PACKAGE_VENDOR "kswitch developers")
set(CPACK_PACKAGE_CONTACT "kswitch developers <kswitch@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exchange two KIRWEL menus and report the board configuration")
set(CPACK_PACKAGE_DESCRIPTION "kswitch reads the KIRWEL bulletin-board configuration file kirwel.dat
in the current directory, optionally exchanges two of the board's six
menus and saves the file atomically, and prints a complete plain-text
report of the configuration.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The dependencies come from the libraries the program really links;
# without dpkg-shlibdeps, the C and C++ runtimes are named by hand.
find_program(KSWITCH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KSWITCH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
