// Finding kirwel.dat on Windows. The file system ignores case, so the exact
// name also finds KIRWEL.DAT; its directory entry tells how the name is
// stored, and the save then replaces the file under that same name.

#include "format/ascii_case.hpp"
#include "format/layout.hpp"
#include "os/file.hpp"
#include "os/windows/paths.hpp"

namespace kswitch::os {

namespace {

using windows::handle_of;

// A file, not a directory, device or pipe, and one that opens: a link
// that leads nowhere is no file either.
bool is_regular_file(const wchar_t* path) {
  const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  return regular;
}

}  // namespace

bool find_board(directory here, board_location& out) {
  out = board_location{};
  out.here = here;
  static windows::wide_path path;
  if (!path_in(here, config_file_name.data(), path)) return false;
  // A name that matches only as a short 8.3 alias is not taken.
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(path.text, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  if (!windows::narrow(entry.cFileName, out.name) || !equal_ignoring_ascii_case(out.name.text, config_file_name))
    return false;
  if (!path_in(here, out.name.text, path) || !is_regular_file(path.text)) return false;
  // Windows' own links are not followed by name here: the file is opened
  // where it is found, so its home is the same directory, in a handle of
  // its own.
  HANDLE home;
  if (DuplicateHandle(GetCurrentProcess(), handle_of(here.native), GetCurrentProcess(), &home, 0, FALSE,
                      DUPLICATE_SAME_ACCESS) == 0)
    return false;
  out.home.native = windows::native_of(home);
  out.home_name = out.name;
  return true;
}

bool find_board_again(board_location& where) {
  const directory here = where.here;
  close_directory(where.home);
  return find_board(here, where);
}

void close_location(board_location& where) {
  close_directory(where.here);
  close_directory(where.home);
}

}  // namespace kswitch::os
