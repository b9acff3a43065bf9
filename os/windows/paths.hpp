// The full wide-character paths of names inside an open directory, for the
// Windows calls that take a path rather than a directory handle.
//
// The directory's own path comes from its handle, in the "\\?\" form that
// lifts the 260-character limit, and the handle keeps the directory from
// being renamed or removed meanwhile, so the path stays the directory's.
// Names are UTF-8 in the tool and UTF-16 here, so a directory named
// outside the ANSI code page works like any other. No heap: the paths live
// in fixed buffers of the longest length Windows allows.
#pragma once

#include <windows.h>

#include <cstddef>

#include "os/file.hpp"

namespace kswitch::os::windows {

inline constexpr std::size_t wide_path_capacity = 32768;
struct wide_path {
  wchar_t text[wide_path_capacity];
};

inline HANDLE handle_of(native_handle native) { return reinterpret_cast<HANDLE>(native); }
inline native_handle native_of(HANDLE handle) { return reinterpret_cast<native_handle>(handle); }

// UTF-8 text into a wide buffer of the given capacity, NUL-ended; false
// when it is not valid UTF-8 or does not fit.
bool widen(const char* text, wchar_t* out, std::size_t capacity);

// A wide name into the tool's UTF-8 file_name; false when it does not fit.
bool narrow(const wchar_t* name, file_name& out);

// "<directory>\<name>" for a name in dir; false when the directory's path
// cannot be had or the whole does not fit.
bool path_in(const directory& dir, const char* name, wide_path& out);

// Whether the open file is the one stored under path (a path_in), and not
// one that a link under that name leads to. An NTFS link opened as itself
// shows as one, but a link that the system follows without showing it (the
// host's symbolic links under wine) is seen only here: the file's own full
// path is then another. Where the system cannot tell a file's path, it is
// taken for the one named.
bool is_named_by(HANDLE file, const wchar_t* path);

}  // namespace kswitch::os::windows
