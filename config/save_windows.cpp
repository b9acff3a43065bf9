// The board's file and its replacement on Windows.
//
// The board's file is opened once, with sharing that lets others go on
// reading it, another exchange open it to wait its turn, and the rename
// replace it. It is locked with a byte-range lock far past any board's end,
// so the lock stops only other exchanges, never a reader of the data. The
// replacement is written beside it under a name of its own, made the old
// file's own (attributes and security descriptor), flushed, and moved over
// it with write-through. Every path is a full wide-character one built from
// the directory's handle, so neither the code page nor the length of the
// directory's path stops a save. No heap: buffers are fixed and static.

#include <cstdint>

#include "windows_path.hpp"
#include "platform_file.hpp"

namespace kswitch::platform {

namespace {

using windows::handle_of;
using windows::native_of;
using windows::path_in;
using windows::wide_path;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock stands on one byte at 2^62, which no board reaches: byte-range
// locks on Windows keep other handles from the bytes they cover, and this
// one covers none that anybody reads or writes.
constexpr std::uint64_t lock_offset = std::uint64_t{1} << 62;

// Between two tries for a lock another exchange holds.
constexpr DWORD lock_poll_ms = 10;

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

// A security descriptor that lets only this process's user at the file,
// for the replacement until it is complete and gets the old file's own.
// Built once in static storage; false when the user cannot be told.
bool owner_only(SECURITY_ATTRIBUTES& out) {
  static SECURITY_DESCRIPTOR descriptor;
  static union {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } token_user;
  static union {
    ACL acl;
    unsigned char bytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  } dacl;
  HANDLE token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
  DWORD needed = 0;
  const bool have_user = GetTokenInformation(token, TokenUser, &token_user, sizeof token_user, &needed) != 0;
  CloseHandle(token);
  if (!have_user || InitializeAcl(&dacl.acl, sizeof dacl, ACL_REVISION) == 0 ||
      AddAccessAllowedAce(&dacl.acl, ACL_REVISION, FILE_ALL_ACCESS, token_user.user.User.Sid) == 0 ||
      InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) == 0 ||
      SetSecurityDescriptorDacl(&descriptor, TRUE, &dacl.acl, FALSE) == 0 ||
      SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0)
    return false;
  out.nLength = sizeof out;
  out.lpSecurityDescriptor = &descriptor;
  out.bInheritHandle = FALSE;  // not for the programs this one starts
  return true;
}

}  // namespace

bool open_directory(const char* path, directory& out) {
  static windows::wide_path wide;
  if (!windows::widen(path, wide.text, windows::wide_path_capacity)) return false;
  // Shared for reading and writing but not for deletion: while the run
  // holds it, nobody renames or removes the directory, so the path taken
  // from the handle keeps naming it. Listing its entries is all it needs.
  const HANDLE dir = CreateFileW(wide.text, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

bool open_read_only(const directory& dir, const char* name, board_handle& out) {
  static wide_path path;
  out = board_handle{};
  if (!path_in(dir, name, path)) return false;
  const HANDLE file = open_regular(path.text, GENERIC_READ);
  if (file == nullptr) return false;
  out.native = native_of(file);
  return true;
}

open_result open_for_exchange(const directory& dir, const char* name, board_handle& out) {
  static wide_path path;
  out = board_handle{};
  if (!path_in(dir, name, path)) return open_result::failed;
  // Asking for delete access as well is what the rename will need: a
  // program that holds the file open without letting it be deleted (so
  // that no rename may replace it) refuses this open already, and the run
  // ends as a failed save before it writes anything.
  HANDLE file = open_regular(path.text, GENERIC_READ | GENERIC_WRITE | DELETE);
  // The read-only attribute marks the board's file as not to be touched,
  // even where the host's permissions (wine as root) would let it be.
  if (file != nullptr && is_read_only(file)) {
    CloseHandle(file);
    file = nullptr;
  }
  if (file != nullptr) {
    out.native = native_of(file);
    out.writable = true;
    return open_result::read_write;
  }
  if (!open_read_only(dir, name, out)) return open_result::failed;
  return open_result::read_only;
}

lock_result lock_exclusive(const board_handle& file, std::chrono::steady_clock::time_point deadline) {
  // Polled rather than waited on, so that the wait ends at the deadline.
  for (;;) {
    OVERLAPPED where = at_offset(lock_offset);
    if (LockFileEx(handle_of(file.native), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0)
      return lock_result::locked;
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return lock_result::unsupported;
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return lock_result::failed;
    if (std::chrono::steady_clock::now() >= deadline) return lock_result::timed_out;
    Sleep(lock_poll_ms);
  }
}

bool identify(const board_handle& file, file_identity& out) { return identify_handle(handle_of(file.native), out); }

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
    if (ReadFile(handle_of(file.native), at + done, chunk, &got, &where) == 0) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<long>(done);
}

void close_board(board_handle& file) {
  if (file.native != no_handle) CloseHandle(handle_of(file.native));
  file = board_handle{};
}

bool create_temp(const directory& dir, const char* target, temp_handle& out, file_name& temp_name) {
  out = temp_handle{};
  SECURITY_ATTRIBUTES security;
  if (!owner_only(security)) return false;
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
    const HANDLE file =
        CreateFileW(path.text, GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER, 0, &security,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  const HANDLE old_file = handle_of(from.native);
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
  static union {
    SECURITY_DESCRIPTOR_RELATIVE header;
    unsigned char bytes[1 << 16];
  } descriptor;
  constexpr SECURITY_INFORMATION access = DACL_SECURITY_INFORMATION;
  constexpr SECURITY_INFORMATION owners = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
  DWORD needed = 0;
  if (GetKernelObjectSecurity(old_file, access | owners, &descriptor, sizeof descriptor, &needed) == 0) return false;
  if (SetKernelObjectSecurity(new_file, access | owners, &descriptor) != 0) return true;
  return SetKernelObjectSecurity(new_file, access, &descriptor) != 0;
}

bool flush(const temp_handle& temp) { return FlushFileBuffers(handle_of(temp.native)) != 0; }

bool close_temp(temp_handle& temp) {
  const bool ok = CloseHandle(handle_of(temp.native)) != 0;
  temp = temp_handle{};
  return ok;
}

bool rename_over(const directory& dir, const char* temp_name, const char* target) {
  static wide_path from;
  static wide_path to;
  if (!path_in(dir, temp_name, from) || !path_in(dir, target, to)) return false;
  // Not ReplaceFileW: it drops the hidden and system attributes and
  // removes the old file before the new one is in place. Write-through
  // returns only once the move is on disk.
  return MoveFileExW(from.text, to.text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_temp(const directory& dir, const char* temp_name) {
  static wide_path path;
  if (path_in(dir, temp_name, path)) DeleteFileW(path.text);
}

}  // namespace kswitch::platform
