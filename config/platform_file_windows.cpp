// The board's file and its replacement on Windows.
//
// The board's file is opened with sharing that lets others go on reading
// it and another exchange open it to wait its turn. Exchanges in one
// directory take turns through a lock named after the directory, not
// through a lock on the file: a file that anybody holds open, with delete
// sharing or without, cannot be replaced by a rename under wine, so an
// exchange lets go of the file while it waits and opens the name again once
// its turn has come (finding the replacement, if the run before made one),
// and the run whose turn it is closes the file right before its rename.
// The replacement is written beside it under a name of its own, made the
// old file's own (attributes and security descriptor), flushed, and moved
// over it with write-through. Every path is a full wide-character one built
// from the directory's handle, so neither the code page nor the length of
// the directory's path stops a save. No heap: buffers are fixed and static.

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "platform_file.hpp"
#include "windows_paths.hpp"

namespace kswitch::platform {

namespace {

using windows::handle_of;
using windows::native_of;
using windows::path_in;
using windows::wide_path;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The board's file as this process holds it. The platform's handle names
// a slot here rather than the file itself, so that the file can be let go
// and opened again (while waiting for the lock, and before the rename)
// behind a handle that stays the same for the flow.
struct board_slot {
  bool used = false;
  HANDLE file = nullptr;  // null while let go
  DWORD access = 0;
  HANDLE lock = nullptr;  // the directory's exchange lock, while held
  wchar_t lock_name[64] = {};
  wide_path path;  // the name the file was opened by
};
// A run holds one board at a time; tools around it at most a few.
board_slot slots[4];

constexpr std::size_t slot_count = sizeof slots / sizeof slots[0];

board_slot& slot_of(const board_handle& board) { return slots[board.native]; }
HANDLE file_of(const board_handle& board) {
  return board.native >= 0 && std::size_t(board.native) < slot_count ? slot_of(board).file : nullptr;
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

bool is_regular(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool is_read_only(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// A regular file under the path, opened with the access asked; null when
// it is none or cannot be opened.
HANDLE open_regular(const wchar_t* path, DWORD access) {
  const HANDLE file = CreateFileW(path, access, share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  if (!is_regular(file)) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

std::int64_t ticks(const LARGE_INTEGER& time) { return time.QuadPart; }

bool identify_handle(HANDLE file, file_identity& out) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO times;
  if (GetFileInformationByHandle(file, &info) == 0 ||
      GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) == 0)
    return false;
  out.device = info.dwVolumeSerialNumber;
  out.file_id = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  out.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  out.modified = ticks(times.LastWriteTime);
  out.changed = ticks(times.ChangeTime);
  return true;
}

bool identify_path(const directory& dir, const char* name, DWORD flags, file_identity& out) {
  static wide_path path;
  if (!path_in(dir, name, path)) return false;
  // Attributes only: this open takes no share of the file's data, so it
  // never collides with whoever holds the file open.
  const HANDLE file = CreateFileW(path.text, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = identify_handle(file, out);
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

// The six characters that end a temporary name, drawn from 0-9 and a-z
// (one case only: the file system does not tell case apart).
void temp_suffix(std::uint64_t& state, char* out) {
  // splitmix64: every step gives a fresh, well-mixed value, so names from
  // nearby seeds (two processes started at the same moment) do not follow
  // each other.
  std::uint64_t z = state += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 6; ++i) {
    out[i] = digits[z % 36];
    z /= 36;
  }
  out[6] = 0;
}

// A free slot holding name in dir opened with the access asked; false
// when there is no regular file to open or no slot.
bool open_slot(const directory& dir, const char* name, DWORD access, board_handle& out) {
  out = board_handle{};
  for (std::size_t i = 0; i < slot_count; ++i) {
    board_slot& slot = slots[i];
    if (slot.used) continue;
    if (!path_in(dir, name, slot.path)) return false;
    slot.file = open_regular(slot.path.text, access);
    if (slot.file == nullptr) return false;
    slot.used = true;
    slot.access = access;
    out.native = static_cast<native_handle>(i);
    return true;
  }
  return false;
}

// The exchange lock of a directory is named after the directory itself
// (its volume and file index), so runs that reach it by different paths
// still take turns.
bool name_lock(const directory& dir, board_slot& slot) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle_of(dir.native), &info) == 0) return false;
  return swprintf(slot.lock_name, sizeof slot.lock_name / sizeof slot.lock_name[0],
                  L"Local\\kswitch-board-%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                  info.nFileIndexLow) > 0;
}

DWORD milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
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

// The rename was made with write-through, which returns only once it is on
// disk; a directory handle itself cannot be flushed.
bool sync_directory(const directory&) { return true; }

void close_directory(directory& dir) {
  if (dir.native != no_handle) CloseHandle(handle_of(dir.native));
  dir.native = no_handle;
}

// ---- The board's file ---------------------------------------------------------

bool open_read_only(const directory& dir, const char* name, board_handle& out) {
  return open_slot(dir, name, GENERIC_READ, out);
}

open_result open_for_exchange(const directory& dir, const char* name, board_handle& out) {
  // Asking for delete access as well is what the rename will need: a
  // program that holds the file open without letting it be deleted (so
  // that no rename may replace it) refuses this open already, and the run
  // ends as a failed save before it writes anything.
  if (open_slot(dir, name, GENERIC_READ | GENERIC_WRITE | DELETE, out)) {
    board_slot& slot = slot_of(out);
    // The read-only attribute marks the board's file as not to be
    // touched, even where the host's permissions (wine as root) would let
    // it be.
    if (!is_read_only(slot.file) && name_lock(dir, slot)) {
      out.writable = true;
      return open_result::read_write;
    }
    close_board(out);
  }
  if (!open_read_only(dir, name, out)) return open_result::failed;
  return open_result::read_only;
}

lock_result lock_exclusive(const board_handle& file, std::chrono::steady_clock::time_point deadline) {
  if (file_of(file) == nullptr) return lock_result::failed;
  board_slot& slot = slot_of(file);
  const HANDLE lock = CreateMutexW(nullptr, FALSE, slot.lock_name);
  if (lock == nullptr) return lock_result::failed;
  DWORD waited = WaitForSingleObject(lock, 0);
  if (waited == WAIT_TIMEOUT) {
    // Another exchange has its turn; it can replace the file only while
    // nobody holds it open, so this one lets go of it until its own turn.
    CloseHandle(slot.file);
    slot.file = nullptr;
    waited = WaitForSingleObject(lock, milliseconds_until(deadline));
    // The name is opened again in any case: a run that waited in vain
    // still loads the board, and then refuses to save it.
    slot.file = open_regular(slot.path.text, slot.access);
    if (slot.file == nullptr) slot.file = open_regular(slot.path.text, GENERIC_READ);
  }
  // A run that ended while holding its turn (killed, say) gives it up
  // with it: the lock is had all the same.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(lock);
    return waited == WAIT_TIMEOUT ? lock_result::timed_out : lock_result::failed;
  }
  slot.lock = lock;
  return slot.file != nullptr ? lock_result::locked : lock_result::failed;
}

bool identify(const board_handle& file, file_identity& out) {
  return file_of(file) != nullptr && identify_handle(file_of(file), out);
}

bool identify_name(const directory& dir, const char* name, file_identity& out) {
  return identify_path(dir, name, FILE_FLAG_OPEN_REPARSE_POINT, out);
}

bool identify_target(const directory& dir, const char* name, file_identity& out) {
  return identify_path(dir, name, 0, out);
}

long read_at(const board_handle& file, std::uint64_t offset, void* data, std::size_t size) {
  auto* at = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD chunk = left > (1u << 30) ? DWORD{1u << 30} : static_cast<DWORD>(left);
    OVERLAPPED where = at_offset(offset + done);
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
  if (file.native >= 0 && std::size_t(file.native) < slot_count) {
    board_slot& slot = slot_of(file);
    if (slot.file != nullptr) CloseHandle(slot.file);
    // Only now, with the replacement in place, may the next exchange go.
    if (slot.lock != nullptr) {
      ReleaseMutex(slot.lock);
      CloseHandle(slot.lock);
    }
    slot.used = false;
    slot.file = slot.lock = nullptr;
  }
  file = board_handle{};
}

bool create_temp(const directory& dir, const char* target, temp_handle& out, file_name& temp_name) {
  out = temp_handle{};
  // ".<target>." and six characters; the target is the board's name.
  std::size_t at = 0;
  temp_name.text[at++] = '.';
  for (const char* c = target; *c != 0; ++c) {
    if (at + 8 >= sizeof temp_name.text) return false;
    temp_name.text[at++] = *c;
  }
  temp_name.text[at++] = '.';
  // Seeded from the process id and the performance counter, so that runs
  // at the same moment, or of the same id, start from different names;
  // should two seeds ever meet, it costs a retry, not a clash.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::uint64_t state = std::uint64_t(now.QuadPart) ^ (std::uint64_t(GetCurrentProcessId()) << 40);
  static wide_path path;
  // CREATE_NEW is what makes the name ours alone: a name that is taken,
  // by a leftover or by another run, just means the next one.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temp_suffix(state, temp_name.text + at);
    if (!path_in(dir, temp_name.text, path)) return false;
    const HANDLE file = CreateFileW(path.text, GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      out.native = native_of(file);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool write_all(const temp_handle& temp, const void* data, std::size_t size) {
  return write_handle(handle_of(temp.native), data, size);
}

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

bool carry_identity(const board_handle& from, const temp_handle& to) {
  const HANDLE old_file = file_of(from);
  const HANDLE new_file = handle_of(to.native);

  // The attributes that mark the board's file for the operator (hidden,
  // system, archive, not indexed); read-only never gets this far.
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(old_file, FileBasicInfo, &basic, sizeof basic) == 0) return false;
  constexpr DWORD carried =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO attributes{};  // zero times: left as they are
  attributes.FileAttributes = basic.FileAttributes & carried;
  if (attributes.FileAttributes == 0) attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (SetFileInformationByHandle(new_file, FileBasicInfo, &attributes, sizeof attributes) == 0) return false;

  // Who may use the file: its access list, and its owner and group where
  // this user may set them (only a privileged one may give a file away).
  // Set only when the replacement did not get the same already: wine keeps
  // a file's security as its host permission bits and maps a descriptor
  // set on it to bits more open than the ones it came from (the system
  // account's entry opens the file to the host group), so the usual board,
  // whose descriptor a new file in its directory gets anyway, keeps its
  // permission bits exactly.
  static union {
    SECURITY_DESCRIPTOR_RELATIVE header;
    unsigned char bytes[1 << 16];
  } descriptor, replacement;
  constexpr SECURITY_INFORMATION access = DACL_SECURITY_INFORMATION;
  constexpr SECURITY_INFORMATION owners = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
  DWORD size = 0;
  DWORD replacement_size = 0;
  if (GetKernelObjectSecurity(old_file, access | owners, &descriptor, sizeof descriptor, &size) == 0) return false;
  if (GetKernelObjectSecurity(new_file, access | owners, &replacement, sizeof replacement, &replacement_size) != 0 &&
      GetSecurityDescriptorLength(&descriptor) == GetSecurityDescriptorLength(&replacement) &&
      std::memcmp(&descriptor, &replacement, GetSecurityDescriptorLength(&descriptor)) == 0)
    return true;
  if (SetKernelObjectSecurity(new_file, access | owners, &descriptor) != 0) return true;
  return SetKernelObjectSecurity(new_file, access, &descriptor) != 0;
}

bool flush(const temp_handle& temp) { return FlushFileBuffers(handle_of(temp.native)) != 0; }

bool close_temp(temp_handle& temp) {
  const bool ok = CloseHandle(handle_of(temp.native)) != 0;
  temp = temp_handle{};
  return ok;
}

// Wine replaces no file that is open, not even by this process: the
// board's file is let go here, its lock still held until it is closed.
void let_go_before_rename(board_handle& file) {
  if (file_of(file) == nullptr) return;
  board_slot& slot = slot_of(file);
  CloseHandle(slot.file);
  slot.file = nullptr;
}

rename_result rename_over(const directory& dir, const char* temp_name, const char* target) {
  static wide_path from;
  static wide_path to;
  if (!path_in(dir, temp_name, from) || !path_in(dir, target, to)) return rename_result::failed;
  // Not ReplaceFileW: it drops the hidden and system attributes and
  // removes the old file before the new one is in place. Write-through
  // returns only once the move is on disk.
  if (MoveFileExW(from.text, to.text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
    return rename_result::done;
  // Someone has the file open, a reader for a moment it may be.
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? rename_result::busy : rename_result::failed;
}

void remove_temp(const directory& dir, const char* temp_name) {
  static wide_path path;
  if (path_in(dir, temp_name, path)) DeleteFileW(path.text);
}

// ---- Interruptions --------------------------------------------------------------

void hold_interruptions() {}

void release_interruptions() {}

}  // namespace kswitch::platform

// ---- Added for the POSIX lock file and leftovers: Windows keeps today's
// behaviour until its own lock reaches every machine -------------------------

namespace kswitch::platform {

// Never asked for: lock_exclusive here never answers unsupported.
lock_file_result take_lock_file(const directory&, const char*, std::chrono::steady_clock::time_point, lock_file& out,
                                lock_holder& holder) {
  out = {};
  holder = {};
  return lock_file_result::failed;
}

void release_lock_file(lock_file& lock) { lock.held = false; }

// Leftovers stay until the lock reaches every machine and session.
void remove_leftovers(const directory&, const char*) {}

}  // namespace kswitch::platform
