# The Windows .zip: one folder with the program, README.txt (the user's
# part of the documentation, docs/README-windows.md) and LICENSE.txt, both
# texts with CR LF line ends for the editors a Windows user opens them with,
# and the JSON Schema of --json's document as it is.
#
# The release is the 64-bit build's archive (the windows preset), and it
# carries both programs: kswitch.exe for 64-bit Windows, and kswitch32.exe
# for 32-bit Windows, the one that runs the board, a DOS program, itself.
# That build makes the 32-bit program too, from the same sources with the
# same build type, in a build of its own below this one (kswitch32/: the
# program alone, without its tests, which the windows32 preset runs). A
# 32-bit build's own archive holds its kswitch.exe alone, and is no release.
#
# configure_file writes the texts when CMake configures, and again whenever
# their source changes; @ONLY leaves every ${...} in the texts alone, and
# neither text holds an @name@ or a #cmakedefine that it would replace.
set(kswitch_readme_txt ${kswitch_package_files}/README.txt)
set(kswitch_license_txt ${kswitch_package_files}/LICENSE.txt)
configure_file(${PROJECT_SOURCE_DIR}/docs/README-windows.md ${kswitch_readme_txt} @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${kswitch_license_txt} @ONLY NEWLINE_STYLE CRLF)

set(kswitch_program_destination .)
install(TARGETS kswitch RUNTIME DESTINATION ${kswitch_program_destination})
install(FILES ${kswitch_readme_txt} ${kswitch_license_txt} ${PROJECT_SOURCE_DIR}/docs/kirwel-json.schema.json
        DESTINATION .)
set(CPACK_GENERATOR ZIP)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME windows)
  include(ExternalProject)
  set(kswitch32_build ${PROJECT_BINARY_DIR}/kswitch32)
  # Built every time this build is (its own build finds what changed), by
  # the build tool's default command, which shares this build's jobs; the
  # warnings are errors there when they are here.
  ExternalProject_Add(kswitch32
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${kswitch32_build}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DBUILD_TESTING=OFF -DKSWITCH_BENCH=OFF
               -DKSWITCH_WERROR=${KSWITCH_WERROR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  install(PROGRAMS ${kswitch32_build}/kswitch.exe DESTINATION ${kswitch_program_destination} RENAME kswitch32.exe)
  # Stripped as an installing strip strips the program itself (mingw-w64's
  # binutils read 32-bit images as well), without the compiler's .comment.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${kswitch_program_destination}/kswitch32.exe\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
