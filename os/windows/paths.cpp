#include "os/windows/paths.hpp"

namespace kswitch::os::windows {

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

bool is_named_by(HANDLE file, const wchar_t* path) {
  static wide_path own;
  const DWORD length =
      GetFinalPathNameByHandleW(file, own.text, wide_path_capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= wide_path_capacity) return true;
  // Both as the file system stores them, but for the case of the name
  // asked for (a lock file made as KIRWEL.DAT.LCK, say).
  return CompareStringOrdinal(own.text, -1, path, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace kswitch::os::windows
