# The Windows .zip: one folder with kswitch.exe, README.txt (the user's
# part of the documentation, docs/README-windows.md) and LICENSE.txt, both
# texts with CR LF line ends for the editors a Windows user opens them with,
# and the JSON Schema of --json's document as it is.
set(kswitch_readme_txt ${kswitch_package_files}/README.txt)
set(kswitch_license_txt ${kswitch_package_files}/LICENSE.txt)
foreach(pair "${PROJECT_SOURCE_DIR}/docs/README-windows.md|${kswitch_readme_txt}"
             "${PROJECT_SOURCE_DIR}/LICENSE|${kswitch_license_txt}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 copy)
  get_filename_component(name ${copy} NAME)
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${copy} -P ${CMAKE_CURRENT_LIST_DIR}/crlf_text.cmake
    DEPENDS ${source} ${CMAKE_CURRENT_LIST_DIR}/crlf_text.cmake
    COMMENT "Writing ${name} with CR LF line ends"
    VERBATIM)
endforeach()
add_custom_target(kswitch_package_files ALL DEPENDS ${kswitch_readme_txt} ${kswitch_license_txt})

set(kswitch_program_destination .)
install(TARGETS kswitch RUNTIME DESTINATION ${kswitch_program_destination})
install(FILES ${kswitch_readme_txt} ${kswitch_license_txt} ${PROJECT_SOURCE_DIR}/docs/kirwel-json.schema.json
        DESTINATION .)
set(CPACK_GENERATOR ZIP)
