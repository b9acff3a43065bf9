# Writes CHANGELOG.md as the Debian package's changelog, uncompressed
# (gzip_file.cmake compresses it as Debian ships it):
#   cmake -DIN=CHANGELOG.md -DOUT=<changelog> -DNAME=<package>
#         -DVERSION=<version> -DMAINTAINER=<who> -P debian_changelog.cmake
#
# CHANGELOG.md has one section per version, newest first:
#   ## <version> (<yyyy-mm-dd>)
# followed by paragraphs and "- " items (continued by lines indented with
# two blanks). Each section becomes one changelog entry of a native package:
# a paragraph or an item becomes one "  * " item, backquotes are dropped.
# The newest version must be the one being packaged, or the build stops.
file(STRINGS "${IN}" lines)

# Day of the week of a date, Sakamoto's method (0 is Sunday).
function(weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR w "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(${out} ${w} PARENT_SCOPE)
endfunction()

set(day_names Sun Mon Tue Wed Thu Fri Sat)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(text "")
set(entry_open FALSE)
set(item_open FALSE)
set(trailer "")
set(newest "")

foreach(line IN LISTS lines)
  string(REPLACE "`" "" line "${line}")
  if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    set(version "${CMAKE_MATCH_1}")
    set(year "${CMAKE_MATCH_2}")
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    if(newest STREQUAL "")
      set(newest "${version}")
    endif()
    if(entry_open)
      string(APPEND text "\n${trailer}\n\n")
    endif()
    weekday(${year} ${month} ${day} w)
    list(GET day_names ${w} day_name)
    math(EXPR month_index "${month} - 1")
    list(GET month_names ${month_index} month_name)
    set(trailer " -- ${MAINTAINER}  ${day_name}, ${day} ${month_name} ${year} 00:00:00 +0000")
    string(APPEND text "${NAME} (${version}) unstable; urgency=medium\n\n")
    set(entry_open TRUE)
    set(item_open FALSE)
  elseif(NOT entry_open)
    # The file's title and introduction belong to no version.
  elseif(line STREQUAL "")
    set(item_open FALSE)
  elseif(line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    set(item_open TRUE)
  elseif(item_open)
    string(STRIP "${line}" line)
    string(APPEND text "    ${line}\n")
  else()
    # The first line of a paragraph.
    string(APPEND text "  * ${line}\n")
    set(item_open TRUE)
  endif()
endforeach()

if(NOT entry_open)
  message(FATAL_ERROR "${IN} has no section \"## <version> (<yyyy-mm-dd>)\"")
endif()
if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "${IN} starts with version ${newest}, but the package is ${VERSION}: "
                      "add a section for ${VERSION} at its top")
endif()
string(APPEND text "\n${trailer}\n")
file(WRITE "${OUT}" "${text}")
