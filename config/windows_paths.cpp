#include "windows_paths.hpp"

#include <windows.h>

#include <cstring>

namespace kswitch::platform::windows {

namespace {

// A run uses one or two directories at a time; a few more slots leave room
// for a lookup that reopens.
struct slot {
  bool used = false;
  wchar_t prefix[4096];  // the directory's path and a separator, or nothing for "."
};
slot slots[8];

}  // namespace

bool open_directory(const char* path, directory& out) {
  for (std::size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i) {
    slot& s = slots[i];
    if (s.used) continue;
    s.prefix[0] = L'\0';
    if (std::strcmp(path, ".") != 0) {
      const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, s.prefix, 4094);
      if (n <= 1) return false;
      const DWORD attributes = GetFileAttributesW(s.prefix);
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
      const wchar_t last = s.prefix[n - 2];
      if (last != L'\\' && last != L'/') {
        s.prefix[n - 1] = L'\\';
        s.prefix[n] = L'\0';
      }
    }
    s.used = true;
    out.native = native_handle(i);
    return true;
  }
  return false;
}

void close_directory(directory& dir) {
  if (dir.native >= 0 && std::size_t(dir.native) < sizeof slots / sizeof slots[0]) slots[dir.native].used = false;
  dir.native = no_handle;
}

bool join(const directory& dir, const char* name, wide_path& out) {
  if (dir.native < 0 || std::size_t(dir.native) >= sizeof slots / sizeof slots[0]) return false;
  const std::size_t n = wcslen(slots[dir.native].prefix);
  std::memcpy(out.text, slots[dir.native].prefix, n * sizeof(wchar_t));
  const int m = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, out.text + n, int(32768 - n));
  return m > 0;
}

}  // namespace kswitch::platform::windows
