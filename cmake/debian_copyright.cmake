# Writes LICENSE as the Debian package's copyright file, in the
# machine-readable format that lintian and other tools read:
#   cmake -DIN=LICENSE -DOUT=<copyright> -DNAME=<package> -DCONTACT=<who> -P debian_copyright.cmake
# LICENSE stays the one place that holds the license text.
file(STRINGS "${IN}" lines)
set(holder "")
set(body "")
set(in_body FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(holder "${CMAKE_MATCH_1}")
    set(in_body TRUE)
  elseif(in_body)
    # Continuation lines start with one blank; an empty line is " .".
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endif()
endforeach()
if(holder STREQUAL "")
  message(FATAL_ERROR "${IN} has no line \"Copyright (c) <year> <holder>\"")
endif()
# The license text starts after the blank line that follows the holder.
string(REGEX REPLACE "^ \\.\n" "" body "${body}")

file(WRITE "${OUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${NAME}
Upstream-Contact: ${CONTACT}

Files: *
Copyright: ${holder}
License: Expat
${body}")
