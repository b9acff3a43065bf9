// Directories on Windows: a handle names a slot that holds the directory's
// path, to which each name is joined, in wide characters, so that names
// outside the ANSI code page work.
#pragma once

#include "platform_file.hpp"

namespace kswitch::platform::windows {

// Room for a path of the long form, with its NUL.
struct wide_path {
  wchar_t text[32768];
};

bool open_directory(const char* path, directory& out);
void close_directory(directory& dir);

// The path of name (UTF-8) inside dir; false when it does not fit.
bool join(const directory& dir, const char* name, wide_path& out);

}  // namespace kswitch::platform::windows
