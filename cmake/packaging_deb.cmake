# The .deb and a plain `cmake --install`: the program, its manual page and,
# under share/doc/kswitch, the license as a Debian copyright file, the
# changelog made from CHANGELOG.md, compressed as Debian ships it, and the
# JSON Schema of --json's document, as it is, for validators to read.
find_program(KSWITCH_GZIP gzip REQUIRED)

set(kswitch_man_gz ${kswitch_package_files}/kswitch.1.gz)
set(kswitch_changelog ${kswitch_package_files}/changelog)
set(kswitch_changelog_gz ${kswitch_changelog}.gz)
set(kswitch_copyright ${kswitch_package_files}/copyright)
add_custom_command(OUTPUT ${kswitch_man_gz}
  COMMAND ${CMAKE_COMMAND} -DGZIP=${KSWITCH_GZIP} -DIN=${PROJECT_SOURCE_DIR}/kswitch.1 -DOUT=${kswitch_man_gz}
          -P ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/kswitch.1 ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_command(OUTPUT ${kswitch_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUT=${kswitch_changelog}
          -DNAME=kswitch -DVERSION=${PROJECT_VERSION} "-DMAINTAINER=${CPACK_PACKAGE_CONTACT}"
          -P ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake
  COMMAND ${CMAKE_COMMAND} -DGZIP=${KSWITCH_GZIP} -DIN=${kswitch_changelog} -DOUT=${kswitch_changelog_gz}
          -P ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/debian_changelog.cmake
          ${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake
  COMMENT "Writing the Debian changelog from CHANGELOG.md"
  VERBATIM)
add_custom_command(OUTPUT ${kswitch_copyright}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE -DOUT=${kswitch_copyright}
          -DNAME=kswitch "-DCONTACT=${CPACK_PACKAGE_CONTACT}"
          -P ${CMAKE_CURRENT_LIST_DIR}/debian_copyright.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_LIST_DIR}/debian_copyright.cmake
  COMMENT "Writing the Debian copyright file from LICENSE"
  VERBATIM)
add_custom_target(kswitch_package_files ALL
  DEPENDS ${kswitch_man_gz} ${kswitch_changelog_gz} ${kswitch_copyright})

set(kswitch_program_destination ${CMAKE_INSTALL_BINDIR})
install(TARGETS kswitch RUNTIME DESTINATION ${kswitch_program_destination})
install(FILES ${kswitch_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${kswitch_copyright} ${kswitch_changelog_gz} ${PROJECT_SOURCE_DIR}/docs/kirwel-json.schema.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The architecture the program was built for, not the build machine's: a
# cross build for a Raspberry Pi makes an arm64 or armhf package.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE kswitch_target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
find_program(KSWITCH_DPKG_ARCHITECTURE dpkg-architecture)
set(kswitch_deb_arch "")
if(KSWITCH_DPKG_ARCHITECTURE AND kswitch_target_triplet)
  execute_process(COMMAND ${KSWITCH_DPKG_ARCHITECTURE} -t${kswitch_target_triplet} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE kswitch_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT kswitch_deb_arch)
  # Debian's names for the processors kswitch is built for, where its own
  # tool is not there to ask.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(kswitch_deb_arch amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(kswitch_deb_arch arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND kswitch_target_triplet MATCHES "gnueabihf$")
    set(kswitch_deb_arch armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(kswitch_deb_arch armel)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(kswitch_deb_arch i386)
  else()
    set(kswitch_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${kswitch_deb_arch})

# Depends: what the program really links. dpkg-shlibdeps knows the lowest
# library versions it needs, but only for libraries of this machine's own
# architecture; otherwise (a cross build, or no dpkg-dev) the packages are
# named from the libraries the program asks for when cpack runs
# (cmake/deb_depends.cmake).
find_program(KSWITCH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KSWITCH_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_KSWITCH_OBJDUMP ${CMAKE_OBJDUMP})
  set(CPACK_KSWITCH_PROGRAM ${PROJECT_BINARY_DIR}/kswitch)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/deb_depends.cmake)
endif()
