// Finding kirwel.dat on Windows. The file system ignores case, so the exact
// name also finds KIRWEL.DAT; its directory entry tells how the name is
// stored, and the save then replaces the file under that same name.
//
// A link under the board's name is never followed: an NTFS symbolic link
// or junction shows as one in its directory entry, and a link that the
// system follows unseen (the host's symbolic links under wine) as a file
// whose own path is another. Whose link it is cannot be told for the
// latter, so neither is vetted as the Linux build vets its links: both
// count as no file, and the run says why.

#include "format/ascii_case.hpp"
#include "format/layout.hpp"
#include "os/file.hpp"
#include "os/windows/board_slots.hpp"
#include "os/windows/paths.hpp"

namespace kswitch::os {

namespace {

using windows::handle_of;
using windows::open_status;

// Whether path leads, through a link the system follows unseen, to a file
// stored under another path.
bool leads_elsewhere(const wchar_t* path) {
  const HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, windows::share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool elsewhere = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !windows::is_named_by(file, path);
  CloseHandle(file);
  return elsewhere;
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
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    out.unfollowed_link = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return false;
  }
  // A file, not a directory, device or pipe, and the file stored under the
  // name itself. Attributes only: a program that holds the file open
  // without sharing it does not hide it.
  if (!path_in(here, out.name.text, path)) return false;
  HANDLE file = nullptr;
  switch (windows::open_named(path.text, FILE_READ_ATTRIBUTES, windows::share_all, file)) {
    case open_status::opened:
      CloseHandle(file);
      break;
    case open_status::not_a_file:
      out.unfollowed_link = leads_elsewhere(path.text);
      return false;
    default:
      return false;
  }
  // The file is opened where it is found, so its home is the same
  // directory, in a handle of its own.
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
