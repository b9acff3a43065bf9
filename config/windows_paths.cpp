#include "windows_paths.hpp"

namespace kswitch::platform::windows {

bool widen(const char* text, wchar_t* out, std::size_t capacity) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, static_cast<int>(capacity)) > 0;
}

bool narrow(const wchar_t* name, file_name& out) {
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, out.text, static_cast<int>(sizeof out.text),
                             nullptr, nullptr) > 0;
}

bool path_in(const directory& dir, const char* name, wide_path& out) {
  const DWORD length = GetFinalPathNameByHandleW(handle_of(dir.native), out.text, wide_path_capacity,
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // A result as long as the buffer or longer is the size it would need.
  if (length == 0 || length + 2 >= wide_path_capacity) return false;
  std::size_t at = length;
  if (out.text[at - 1] != L'\\') out.text[at++] = L'\\';  // a drive's root ends in one already
  return widen(name, out.text + at, wide_path_capacity - at);
}

}  // namespace kswitch::platform::windows

namespace kswitch::platform {

using windows::handle_of;

bool open_directory(const char* path, directory& out) {
  static windows::wide_path wide;
  if (!windows::widen(path, wide.text, windows::wide_path_capacity)) return false;
  // Shared for reading and writing but not for deletion: while the run
  // holds it, nobody renames or removes the directory, so the path taken
  // from the handle keeps naming it. Listing its entries is all it needs.
  const HANDLE dir =
      CreateFileW(wide.text, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  out.native = windows::native_of(dir);
  return true;
}

// Windows knows no append-only or immutable directory.
bool may_create_in(const directory&) { return true; }

// The rename was made with write-through, which returns only once it is on
// disk; a directory handle itself cannot be flushed.
bool sync_directory(const directory&) { return true; }

void close_directory(directory& dir) {
  if (dir.native != no_handle) CloseHandle(handle_of(dir.native));
  dir.native = no_handle;
}

}  // namespace kswitch::platform
