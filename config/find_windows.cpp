// Looking kirwel.dat up on Windows. The file system ignores case, so the
// exact name also opens KIRWEL.DAT; its directory entry tells how the name
// is stored, and the save then replaces the file under that same name. A
// name that matches only as a short 8.3 alias is not taken.

#include <windows.h>

#include "ascii_case.hpp"
#include "layout.hpp"
#include "platform_file.hpp"
#include "windows_paths.hpp"

namespace kswitch::platform {

bool find_board(directory here, board_location& out) {
  out = {};
  out.here = here;
  static windows::wide_path path;
  if (!windows::join(here, config_file_name.data(), path)) return false;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(path.text, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return false;
  char name[name_capacity];
  const int n = WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, name, int(sizeof name), nullptr, nullptr);
  if (n <= 0 || !equal_ignoring_ascii_case(name, config_file_name)) return false;
  for (int i = 0; i < n; ++i) out.name.text[i] = out.home_name.text[i] = name[i];
  out.home = here;
  return true;
}

void close_location(board_location& where) {
  if (where.home.native != where.here.native) windows::close_directory(where.home);
  windows::close_directory(where.here);
  where.home.native = no_handle;
}

}  // namespace kswitch::platform
