# Read by cpack (CPACK_PROJECT_CONFIG_FILE) where dpkg-shlibdeps cannot
# give the .deb's Depends: names the Debian package of each shared library
# that the built program asks for, so the list follows the way it is linked
# (a program that carries its C++ runtime inside needs libc6 alone).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
execute_process(COMMAND "${CPACK_KSWITCH_OBJDUMP}" -p "${CPACK_KSWITCH_PROGRAM}"
  OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump -p ${CPACK_KSWITCH_PROGRAM}: ${status}")
endif()
string(REGEX MATCHALL "NEEDED +[^ \n]+" needed "${headers}")
set(packages "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "^NEEDED +" "" library "${entry}")
  if(library MATCHES "^(libc|libm|libpthread|libdl|librt)\\.so\\.6$" OR library MATCHES "^(ld-linux|ld64\\.so)")
    list(APPEND packages libc6)
  elseif(library STREQUAL "libstdc++.so.6")
    list(APPEND packages libstdc++6)
  elseif(library STREQUAL "libgcc_s.so.1")
    list(APPEND packages libgcc-s1)
  else()
    message(FATAL_ERROR "${CPACK_KSWITCH_PROGRAM} needs ${library}, and no Debian package is known "
                        "for it here: build natively with dpkg-dev installed")
  endif()
endforeach()
list(REMOVE_DUPLICATES packages)
list(JOIN packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
