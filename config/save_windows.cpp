// The file calls of the load and the save on Windows: wide-character paths
// relative to the directory the board was looked up in, file handles, and a
// lock on one byte far past any board's end, which marks the exchange
// without keeping other programs from reading the file.

#include <windows.h>

#include <cstring>

#include "platform_file.hpp"
#include "windows_paths.hpp"

namespace kswitch::platform {

namespace {

HANDLE handle_of(native_handle h) { return reinterpret_cast<HANDLE>(h); }
native_handle native_of(HANDLE h) { return reinterpret_cast<native_handle>(h); }

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_path(const directory& dir, const char* name, DWORD access, DWORD disposition, DWORD flags) {
  windows::wide_path path;
  if (!windows::join(dir, name, path)) return INVALID_HANDLE_VALUE;
  return CreateFileW(path.text, access, share_all, nullptr, disposition, flags, nullptr);
}

bool is_disk_file(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool open_file(const directory& dir, const char* name, DWORD access, board_handle& out) {
  const HANDLE h = open_path(dir, name, access, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  if (!is_disk_file(h)) {
    CloseHandle(h);
    return false;
  }
  out.native = native_of(h);
  out.writable = (access & GENERIC_WRITE) != 0;
  return true;
}

bool identity_of(HANDLE h, file_identity& out) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(h, &info) ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return false;
  out.device = info.dwVolumeSerialNumber;
  out.file_id = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  out.size = std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  out.modified = basic.LastWriteTime.QuadPart;
  out.changed = basic.ChangeTime.QuadPart;
  return true;
}

bool identify_path(const directory& dir, const char* name, DWORD flags, file_identity& out) {
  const HANDLE h = open_path(dir, name, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = identity_of(h, out);
  CloseHandle(h);
  return ok;
}

// The board's file opened for an exchange. Windows refuses to rename over
// a file that is still open; it is closed right before the rename, which
// ends its lock a moment early.
native_handle exchanged_board = no_handle;
native_handle closed_early = no_handle;

void close_handle(native_handle& h) {
  if (h != no_handle) CloseHandle(handle_of(h));
  h = no_handle;
}

// Six characters from 0-9 and a-z (one case only: names ignore case here).
void random_suffix(char* out, std::uint64_t& state) {
  std::uint64_t z = state += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 6; ++i) {
    out[i] = digits[z % 36];
    z /= 36;
  }
}

}  // namespace

bool open_directory(const char* path, directory& out) { return windows::open_directory(path, out); }

bool may_create_in(const directory&) { return true; }

bool sync_directory(const directory&) { return true; }  // MOVEFILE_WRITE_THROUGH made the rename durable

void close_directory(directory& dir) { windows::close_directory(dir); }

bool open_read_only(const directory& dir, const char* name, board_handle& out) {
  return open_file(dir, name, GENERIC_READ, out);
}

open_result open_for_exchange(const directory& dir, const char* name, board_handle& out) {
  // The read-only attribute marks a file not to be touched, even where a
  // Windows layer over POSIX permissions would let the write through.
  windows::wide_path path;
  const DWORD attributes = windows::join(dir, name, path) ? GetFileAttributesW(path.text) : INVALID_FILE_ATTRIBUTES;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0 &&
      open_file(dir, name, GENERIC_READ | GENERIC_WRITE, out)) {
    exchanged_board = out.native;
    return open_result::read_write;
  }
  return open_file(dir, name, GENERIC_READ, out) ? open_result::read_only : open_result::failed;
}

lock_result lock_exclusive(const board_handle& file, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    OVERLAPPED at {};
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFFF;
    if (LockFileEx(handle_of(file.native), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return lock_result::locked;
    const DWORD why = GetLastError();
    if (why == ERROR_NOT_SUPPORTED || why == ERROR_INVALID_FUNCTION) return lock_result::unsupported;
    if (why != ERROR_LOCK_VIOLATION && why != ERROR_IO_PENDING) return lock_result::failed;
    if (std::chrono::steady_clock::now() >= deadline) return lock_result::timed_out;
    Sleep(20);
  }
}

bool identify(const board_handle& file, file_identity& out) { return identity_of(handle_of(file.native), out); }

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
    OVERLAPPED where {};
    where.Offset = DWORD(offset + done);
    where.OffsetHigh = DWORD((offset + done) >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_of(file.native), at + done, DWORD(size - done), &got, &where))
      return GetLastError() == ERROR_HANDLE_EOF ? long(done) : -1;
    if (got == 0) break;
    done += got;
  }
  return long(done);
}

void close_board(board_handle& file) {
  if (file.native == exchanged_board) exchanged_board = no_handle;
  if (file.native != no_handle && file.native == closed_early) {
    closed_early = file.native = no_handle;
  }
  close_handle(file.native);
  file.writable = false;
}

bool create_temp(const directory& dir, const char* target, temp_handle& out, file_name& temp_name) {
  const std::size_t length = std::strlen(target);
  if (length + 9 > name_capacity) return false;
  char* name = temp_name.text;
  name[0] = '.';
  std::memcpy(name + 1, target, length);
  name[1 + length] = '.';
  name[8 + length] = '\0';
  // Seeded from the process id and the performance counter, so that runs at
  // the same moment start from different names; a name taken costs a retry.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::uint64_t state = std::uint64_t(now.QuadPart) ^ (std::uint64_t(GetCurrentProcessId()) << 40);
  for (int attempt = 0; attempt < 100; ++attempt) {
    random_suffix(name + 2 + length, state);
    const HANDLE h = open_path(dir, name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (h != INVALID_HANDLE_VALUE) {
      out.native = native_of(h);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool write_all(const temp_handle& temp, const void* data, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    DWORD wrote = 0;
    if (!WriteFile(handle_of(temp.native), at, DWORD(size), &wrote, nullptr) || wrote == 0) return false;
    at += wrote;
    size -= wrote;
  }
  return true;
}

bool copy_tail(const board_handle& from, std::uint64_t offset, const temp_handle& to) {
  static unsigned char block[1 << 16];
  for (;;) {
    const long n = read_at(from, offset, block, sizeof block);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(to, block, std::size_t(n))) return false;
    offset += std::uint64_t(n);
  }
}

bool carry_identity(const board_handle& from, const temp_handle& to) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle_of(from.native), FileBasicInfo, &basic, sizeof basic)) return false;
  FILE_BASIC_INFO attributes {};
  attributes.FileAttributes = basic.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (attributes.FileAttributes == 0) attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle_of(to.native), FileBasicInfo, &attributes, sizeof attributes) != 0;
}

bool flush(const temp_handle& temp) { return FlushFileBuffers(handle_of(temp.native)) != 0; }

bool close_temp(temp_handle& temp) {
  if (temp.native == no_handle) return true;
  const HANDLE h = handle_of(temp.native);
  temp.native = no_handle;
  return CloseHandle(h) != 0;
}

bool rename_over(const directory& dir, const char* temp_name, const char* target) {
  static windows::wide_path from, to;
  if (!windows::join(dir, temp_name, from) || !windows::join(dir, target, to)) return false;
  if (exchanged_board != no_handle) {
    CloseHandle(handle_of(exchanged_board));
    closed_early = exchanged_board;
    exchanged_board = no_handle;
  }
  return MoveFileExW(from.text, to.text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_temp(const directory& dir, const char* temp_name) {
  windows::wide_path path;
  if (windows::join(dir, temp_name, path)) DeleteFileW(path.text);
}

}  // namespace kswitch::platform
