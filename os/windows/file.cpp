// The board's file and its replacement on Windows.
//
// The board's file is opened with every sharing mode, so that others go on
// reading it and another exchange may open it to wait its turn
// (turn.cpp); it is held in a slot (board_slots.hpp) that lets the
// file go and opens it again by name. A name is opened as the file stored
// under it, never through a link. The replacement is written beside the
// board under a name of its own, readable by its owner alone until it is
// complete (security.cpp), encrypted when the board is, then made the old
// file's own (attributes and security descriptor), flushed, and renamed
// over it through its own handle, which is flushed again once it has the
// board's name. Every path is a full wide-character one built from the
// directory's handle (paths.hpp), so neither the code page nor the length
// of the directory's path stops a save. No heap: buffers are fixed and
// static.

#include "os/file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "format/ascii_case.hpp"
#include "os/windows/attributes.hpp"
#include "os/windows/board_slots.hpp"
#include "os/windows/paths.hpp"
#include "os/windows/security.hpp"

namespace kswitch::os {

namespace windows {

namespace {

// A run holds one board at a time; tools around it at most a few.
board_slot slots[4];
constexpr std::size_t slot_count = sizeof slots / sizeof slots[0];

DWORD attributes_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) != 0 ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// A file on a disk, not a directory and not a link opened as itself.
bool is_plain_file(HANDLE file) {
  const DWORD attributes = attributes_of(file);
  return GetFileType(file) == FILE_TYPE_DISK && attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// ERROR_NO_SUCH_DEVICE, which mingw's headers leave out.
constexpr DWORD no_such_device = 433;

bool is_read_only(HANDLE file) {
  const DWORD attributes = attributes_of(file);
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace

board_slot* slot_of(const board_handle& board) {
  return board.native >= 0 && std::size_t(board.native) < slot_count && slots[board.native].used ? &slots[board.native]
                                                                                                 : nullptr;
}

open_status open_named(const wchar_t* path, DWORD access, DWORD share, HANDLE& out) {
  out = nullptr;
  // A link is opened as itself, and then refused as no file.
  const HANDLE file = CreateFileW(path, access, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return open_status::busy;
      case ERROR_ACCESS_DENIED: {
        // What a directory answers an open for its contents.
        const DWORD attributes = GetFileAttributesW(path);
        return attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
                   ? open_status::not_a_file
                   : open_status::denied;
      }
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return open_status::missing;
      case no_such_device:
        // What wine answers for a host's socket under the name.
        return open_status::not_a_file;
      default:
        return open_status::failed;
    }
  }
  if (!is_plain_file(file) || !is_named_by(file, path)) {
    CloseHandle(file);
    return open_status::not_a_file;
  }
  out = file;
  return open_status::opened;
}

open_result open_for_exchange(board_slot& slot) {
  // Asking for delete access as well is what the rename will need: a
  // program that holds the file open without letting it be deleted (so
  // that no rename may replace it) shuts this open out already, and is
  // waited for before anything is written.
  constexpr DWORD read_write = GENERIC_READ | GENERIC_WRITE | DELETE;
  HANDLE file = nullptr;
  switch (open_named(slot.path.text, read_write, share_all, file)) {
    case open_status::opened:
      // The read-only attribute marks the board's file as not to be
      // touched, even where the host's permissions (wine as root) would
      // let it be.
      if (!is_read_only(file)) {
        slot.file = file;
        slot.access = read_write;
        return open_result::read_write;
      }
      CloseHandle(file);
      break;
    case open_status::busy:
      return open_result::busy;
    case open_status::denied:
      break;
    default:
      return open_result::failed;
  }
  switch (open_named(slot.path.text, GENERIC_READ, share_all, file)) {
    case open_status::opened:
      slot.file = file;
      slot.access = GENERIC_READ;
      return open_result::read_only;
    case open_status::busy:
      return open_result::busy;
    default:
      return open_result::failed;
  }
}

}  // namespace windows

namespace {

using windows::board_slot;
using windows::file_of;
using windows::handle_of;
using windows::native_of;
using windows::open_status;
using windows::path_in;
using windows::wide_path;

std::int64_t ticks(const LARGE_INTEGER& time) { return time.QuadPart; }

// The bytes of an id, as the system lays them out, low byte first.
std::uint64_t id_bits(const unsigned char* bytes) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
  return bits;
}

bool identify_handle(HANDLE file, file_identity& out) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO times;
  if (GetFileInformationByHandle(file, &info) == 0 ||
      GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) == 0)
    return false;
  // The full 128-bit id where the file system gives one (ReFS's do not fit
  // in 64 bits); else the 64-bit index, the whole id there.
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) != 0) {
    out.device = id.VolumeSerialNumber;
    out.file_id = id_bits(id.FileId.Identifier);
    out.file_id_high = id_bits(id.FileId.Identifier + 8);
  } else {
    out.device = info.dwVolumeSerialNumber;
    out.file_id = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    out.file_id_high = 0;
  }
  out.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  out.modified = ticks(times.LastWriteTime);
  out.changed = ticks(times.ChangeTime);
  return true;
}

bool identify_path(const directory& dir, const char* name, bool the_name_itself, file_identity& out) {
  static wide_path path;
  if (!path_in(dir, name, path)) return false;
  // Attributes only: this open takes no share of the file's data, so it
  // never collides with whoever holds the file open.
  const HANDLE file =
      CreateFileW(path.text, FILE_READ_ATTRIBUTES, windows::share_all, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | (the_name_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A link that the system follows unseen is no name of the file it leads
  // to.
  const bool ok = (!the_name_itself || windows::is_named_by(file, path.text)) && identify_handle(file, out);
  CloseHandle(file);
  return ok;
}

bool write_handle(HANDLE file, const void* data, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? DWORD{1u << 30} : static_cast<DWORD>(size);
    DWORD written = 0;
    if (WriteFile(file, at, chunk, &written, nullptr) == 0 || written == 0) return false;
    at += written;
    size -= written;
  }
  return true;
}

// A free slot for name in dir, its path made; null when there is none or
// the path does not fit.
board_slot* free_slot(const directory& dir, const char* name, board_handle& out) {
  out = board_handle{};
  for (std::size_t i = 0; i < windows::slot_count; ++i) {
    board_slot& slot = windows::slots[i];
    if (slot.used) continue;
    if (!path_in(dir, name, slot.path)) return nullptr;
    out.native = static_cast<native_handle>(i);
    return &slot;
  }
  return nullptr;
}

// The slot is the board's from here on.
void take_slot(board_slot& slot) { slot.used = true; }

// Deletes the open file through its handle: it is that file that goes,
// whatever its name leads to now.
bool delete_open_file(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

}  // namespace

// ---- Directories ------------------------------------------------------------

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

// The rename was flushed through the renamed file's own handle
// (rename_over); a directory's handle cannot be flushed on every file
// system, nor under wine.
bool sync_directory(const directory&) { return true; }

void close_directory(directory& dir) {
  if (dir.native != no_handle) CloseHandle(handle_of(dir.native));
  dir.native = no_handle;
}

void list_directory(const directory& dir, void (*visit)(const char* name, void* context), void* context) {
  static wide_path pattern;
  if (!path_in(dir, "*", pattern)) return;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(pattern.text, &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    static file_name name;
    // A name that does not fit the tool's names is none the tool makes.
    if (!windows::narrow(entry.cFileName, name)) continue;
    const std::string_view listed = name.text;
    if (listed != "." && listed != "..") visit(name.text, context);
  } while (FindNextFileW(search, &entry) != 0);
  FindClose(search);
}

// The file system ignores case, of A-Z at least.
bool same_name(std::string_view a, std::string_view b) { return equal_ignoring_ascii_case(a, b); }

// ---- The board's file ---------------------------------------------------------

bool open_read_only(const directory& dir, const char* name, board_handle& out) {
  board_slot* const slot = free_slot(dir, name, out);
  if (slot == nullptr ||
      windows::open_named(slot->path.text, GENERIC_READ, windows::share_all, slot->file) != open_status::opened) {
    out = board_handle{};
    return false;
  }
  slot->access = GENERIC_READ;
  take_slot(*slot);
  return true;
}

open_result open_for_exchange(const directory& dir, const char* name, board_handle& out) {
  board_slot* const slot = free_slot(dir, name, out);
  if (slot == nullptr) return open_result::failed;
  const open_result opened = windows::open_for_exchange(*slot);
  if (opened == open_result::read_write || opened == open_result::read_only) {
    take_slot(*slot);
    out.writable = opened == open_result::read_write;
  } else {
    out = board_handle{};
  }
  return opened;
}

bool identify(const board_handle& file, file_identity& out) {
  return file_of(file) != nullptr && identify_handle(file_of(file), out);
}

bool identify_name(const directory& dir, const char* name, file_identity& out) {
  return identify_path(dir, name, true, out);
}

bool identify_target(const directory& dir, const char* name, file_identity& out) {
  return identify_path(dir, name, false, out);
}

long read_at(const board_handle& file, std::uint64_t offset, void* data, std::size_t size) {
  auto* at = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD chunk = left > (1u << 30) ? DWORD{1u << 30} : static_cast<DWORD>(left);
    OVERLAPPED where = windows::at_offset(offset + done);
    DWORD got = 0;
    if (ReadFile(file_of(file), at + done, chunk, &got, &where) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<long>(done);
}

void close_board(board_handle& file) {
  if (board_slot* slot = windows::slot_of(file)) {
    if (slot->file != nullptr) CloseHandle(slot->file);
    // Only now, with the replacement in place, may the next exchange go.
    windows::let_go_of_turn(*slot);
    slot->used = false;
    slot->file = nullptr;
  }
  file = board_handle{};
}

// ---- The replacement -----------------------------------------------------------

create_result create_private(const directory& dir, const char* name, temp_handle& out, const board_handle* like) {
  out = temp_handle{};
  static wide_path path;
  if (!path_in(dir, name, path)) return create_result::failed;
  // Private until it is complete; carry_identity then gives it the board's
  // own security.
  static SECURITY_DESCRIPTOR private_file;
  if (!windows::private_to_user(private_file)) return create_result::failed;
  SECURITY_ATTRIBUTES security{sizeof security, &private_file, FALSE};
  // An encrypted board's replacement is encrypted from its first byte on,
  // which only its creation can do: encrypted afterwards, its plain
  // contents would have been on the disk.
  const HANDLE board = like != nullptr ? file_of(*like) : nullptr;
  const DWORD board_attributes = board != nullptr ? windows::attributes_of(board) : INVALID_FILE_ATTRIBUTES;
  const bool encrypted =
      board_attributes != INVALID_FILE_ATTRIBUTES && (board_attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0;
  // CREATE_NEW is what makes the name ours alone; delete access is what
  // its rename through this handle needs.
  const HANDLE file =
      CreateFileW(path.text, GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER, 0,
                  &security, CREATE_NEW, encrypted ? FILE_ATTRIBUTE_ENCRYPTED : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? create_result::exists : create_result::failed;
  }
  // A file system that cannot encrypt (FAT, a share, EFS turned off) makes
  // it plain: then the board is not saved at all.
  if (encrypted && (windows::attributes_of(file) & FILE_ATTRIBUTE_ENCRYPTED) == 0) {
    delete_open_file(file);
    CloseHandle(file);
    return create_result::failed;
  }
  out.native = native_of(file);
  return create_result::created;
}

std::uint64_t random_bits() {
  // Seeded from the process id and the performance counter, so that runs
  // at the same moment, or of the same id, start from different values;
  // splitmix64 then gives a fresh, well-mixed value at every step.
  static std::uint64_t state = [] {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return std::uint64_t(now.QuadPart) ^ (std::uint64_t(GetCurrentProcessId()) << 40);
  }();
  std::uint64_t z = state += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

bool write_all(const temp_handle& temp, const void* data, std::size_t size) {
  return write_handle(handle_of(temp.native), data, size);
}

// The tail is copied as it reads: a hole of a sparse board comes back as
// zeros.
bool copy_tail(const board_handle& from, std::uint64_t offset, const temp_handle& to) {
  static unsigned char buffer[1 << 16];
  for (;;) {
    const long n = read_at(from, offset, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_handle(handle_of(to.native), buffer, static_cast<std::size_t>(n))) return false;
    offset += static_cast<std::uint64_t>(n);
  }
}

// The operator's marks (hidden, system, not indexed), archive always (the
// contents are new), and the security descriptor.
bool carry_identity(const board_handle& from, const temp_handle& to) {
  const HANDLE old_file = file_of(from);
  const HANDLE new_file = handle_of(to.native);
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(old_file, FileBasicInfo, &basic, sizeof basic) == 0) return false;
  FILE_BASIC_INFO attributes{};  // zero times: left as they are
  attributes.FileAttributes = windows::replacement_attributes(basic.FileAttributes);
  if (SetFileInformationByHandle(new_file, FileBasicInfo, &attributes, sizeof attributes) == 0) return false;
  return windows::carry_security(old_file, new_file);
}

bool flush(const temp_handle& temp) { return FlushFileBuffers(handle_of(temp.native)) != 0; }

// Once flushed, nothing about the contents can fail later; the handle
// stays open for the rename through it.
bool end_writes(temp_handle&) { return true; }

bool close_temp(temp_handle& temp) {
  if (temp.native == no_handle) return true;
  const bool ok = CloseHandle(handle_of(temp.native)) != 0;
  temp = temp_handle{};
  return ok;
}

// Wine replaces no file that is open, not even by this process: the
// board's file is let go here, its turn still held until it is closed.
void let_go_before_rename(board_handle& file) {
  board_slot* const slot = windows::slot_of(file);
  if (slot == nullptr || slot->file == nullptr) return;
  CloseHandle(slot->file);
  slot->file = nullptr;
}

rename_result rename_over(const directory& dir, const temp_handle& temp, const char*, const char* target) {
  if (temp.native == no_handle) return rename_result::failed;
  const HANDLE file = handle_of(temp.native);
  // Through the handle this run wrote the file by, opened while it held
  // the lock: on a file server, the connection that holds the lock. A run
  // whose connection dropped (and with it the lock) finds this handle gone
  // and renames nothing, where a rename by name would go through a new
  // connection. Not ReplaceFileW: it drops the hidden and system
  // attributes and removes the old file before the new one is in place.
  static union {
    FILE_RENAME_INFO info;
    unsigned char bytes[sizeof(FILE_RENAME_INFO) + windows::wide_path_capacity * sizeof(wchar_t)];
  } rename;
  rename.info = FILE_RENAME_INFO{};
  rename.info.ReplaceIfExists = TRUE;
  // The new name in full, as the system's own names go (\??\C:\...):
  // wine takes a name alone for one in the current directory.
  static wide_path to;
  if (!path_in(dir, target, to) || std::wcsncmp(to.text, LR"(\\?\)", 4) != 0) return rename_result::failed;
  to.text[1] = L'?';
  // Into the room behind the structure, which its one-character array
  // stands for.
  const std::size_t length = std::wcslen(to.text);
  std::memcpy(rename.bytes + offsetof(FILE_RENAME_INFO, FileName), to.text, (length + 1) * sizeof(wchar_t));
  rename.info.FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  if (SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof rename.info + rename.info.FileNameLength) != 0) {
    // The file's metadata, its new name among them, on the disk before the
    // save is reported done. A failure here leaves the rename made all the
    // same, as a failed sync of the directory would.
    FlushFileBuffers(file);
    return rename_result::done;
  }
  // Someone has the board's file open, a reader for a moment it may be.
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? rename_result::busy : rename_result::failed;
}

void remove_temp(const directory& dir, const char* temp_name) {
  static wide_path path;
  if (path_in(dir, temp_name, path)) DeleteFileW(path.text);
}

void remove_leftover(const directory& dir, const char* name, const board_handle& board) {
  static wide_path path;
  if (!path_in(dir, name, path)) return;
  // Opened as the file stored under the name (no directory, no link) and
  // shared with nobody; what is checked is then what goes. Its attributes
  // are read to tell it is a plain file, its security to tell whose it is.
  HANDLE file = nullptr;
  if (windows::open_named(path.text, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0, file) != open_status::opened)
    return;
  if (windows::is_leftover_of(file, file_of(board))) delete_open_file(file);
  CloseHandle(file);
}

}  // namespace kswitch::os
