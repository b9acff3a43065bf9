# The Windows .zip: one folder with kswitch.exe, README.txt (the user's
# part of the documentation, docs/README-windows.md) and LICENSE.txt, both
# texts with CR LF line ends for the editors a Windows user opens them with,
# and the JSON Schema of --json's document as it is.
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
