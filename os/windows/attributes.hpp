// The attributes a replacement of the board's file gets on Windows, from
// the old file's.
#pragma once

#include <windows.h>

namespace kswitch::os::windows {

// What marks the board's file for the operator is carried as it was:
// hidden, system, not indexed. Read-only never gets this far, and the rest
// (compressed, sparse, temporary...) is the file system's own, not set
// this way. Archive is set always: the contents are new, and a backup
// program that goes by the attribute must copy them.
constexpr DWORD replacement_attributes(DWORD old_attributes) {
  constexpr DWORD carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  return (old_attributes & carried) | FILE_ATTRIBUTE_ARCHIVE;
}

}  // namespace kswitch::os::windows
