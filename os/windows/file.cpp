// The board's file and its replacement on Windows.
//
// The board's file is opened with sharing that lets others go on reading
// it and another exchange open it to wait its turn. Exchanges take turns
// through an exclusive byte-range lock on a lock file beside the board,
// not through a lock on the board's file itself: a file that anybody holds
// open, with delete sharing or without, cannot be replaced by a rename
// under wine, so an exchange lets go of the file while it waits and opens
// the name again once its turn has come (finding the replacement, if the
// run before made one), and the run whose turn it is closes the file right
// before its rename. A byte-range lock is the file system's, not the
// session's: file servers enforce it for every machine that shares the
// folder. The replacement is written beside the board under a name of its
// own, readable by its owner alone until it is complete, then made the old
// file's own (attributes and security descriptor), flushed, and moved over
// it with write-through. Every path is a full wide-character one built from
// the directory's handle, so neither the code page nor the length of the
// directory's path stops a save. No heap: buffers are fixed and static.

#include "os/file.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "format/ascii_case.hpp"
#include "os/windows/attributes.hpp"
#include "os/windows/paths.hpp"

namespace kswitch::os {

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
  HANDLE lock = nullptr;  // the board's lock file, while its lock is held
  wide_path path;         // the name the file was opened by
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

// The lock file's name: the board's own with this ending, so that a board
// always takes turns through the same file, and no board through another's.
constexpr wchar_t lock_file_ending[] = L".lck";

// How often a run that waits for its turn asks again.
constexpr DWORD lock_retry_milliseconds = 10;

// Opens the board's lock file beside it, creating it hidden the first
// time, with the board's own access list: whoever may write the board may
// take its lock. Not shared for deletion, so nobody removes it while a run
// holds it open; it is never removed at all, since a file that another run
// may just have opened to wait on cannot be removed safely. Null when it
// cannot be had.
HANDLE open_lock_file(const board_slot& slot) {
  static wide_path path;
  const std::size_t length = std::wcslen(slot.path.text);
  constexpr std::size_t ending = sizeof lock_file_ending / sizeof lock_file_ending[0];
  if (length + ending > windows::wide_path_capacity) return nullptr;
  std::wmemcpy(path.text, slot.path.text, length);
  std::wmemcpy(path.text + length, lock_file_ending, ending);
  static union {
    SECURITY_DESCRIPTOR_RELATIVE header;
    unsigned char bytes[1 << 16];
  } descriptor;
  DWORD size = 0;
  if (GetKernelObjectSecurity(slot.file, DACL_SECURITY_INFORMATION, &descriptor, sizeof descriptor, &size) == 0)
    return nullptr;
  SECURITY_ATTRIBUTES security{sizeof security, &descriptor, FALSE};
  // Writable as well as readable: wine turns a lock on a handle that may
  // only read into a shared one between machines.
  const HANDLE lock = CreateFileW(path.text, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &security, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  return lock == INVALID_HANDLE_VALUE ? nullptr : lock;
}

enum class lock_try { had, held, unsupported, failed };

// One try for the exclusive lock on the lock file's first byte.
lock_try try_lock(HANDLE lock) {
  OVERLAPPED at = at_offset(0);
  if (LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0) return lock_try::had;
  switch (GetLastError()) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_IO_PENDING:
      return lock_try::held;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return lock_try::unsupported;
    default:
      return lock_try::failed;
  }
}

// A security descriptor that lets the running user alone use a file, with
// nothing inherited from the directory: what the replacement carries while
// it is written, so that nobody else reads a half-written copy, or one a
// killed run left behind. The user's own entry lets the user remove such a
// leftover. False when the user cannot be had from the process's token.
bool owner_only(SECURITY_DESCRIPTOR& out) {
  static union {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } token_user;
  static union {
    ACL header;
    unsigned char bytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  } acl;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
  DWORD size = 0;
  const bool have_user = GetTokenInformation(token, TokenUser, &token_user, sizeof token_user, &size) != 0;
  CloseHandle(token);
  return have_user && InitializeAcl(&acl.header, sizeof acl, ACL_REVISION) != 0 &&
         AddAccessAllowedAce(&acl.header, ACL_REVISION, FILE_ALL_ACCESS, token_user.user.User.Sid) != 0 &&
         InitializeSecurityDescriptor(&out, SECURITY_DESCRIPTOR_REVISION) != 0 &&
         SetSecurityDescriptorDacl(&out, TRUE, &acl.header, FALSE) != 0 &&
         SetSecurityDescriptorControl(&out, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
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
    if (!is_read_only(slot.file)) {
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
  const HANDLE lock = open_lock_file(slot);
  if (lock == nullptr) return lock_result::failed;
  lock_try tried = try_lock(lock);
  if (tried == lock_try::held) {
    // Another exchange has its turn; it can replace the file only while
    // nobody holds it open, so this one lets go of it until its own turn.
    CloseHandle(slot.file);
    slot.file = nullptr;
    while (tried == lock_try::held && milliseconds_until(deadline) > 0) {
      Sleep(lock_retry_milliseconds);
      tried = try_lock(lock);
    }
    // The name is opened again in any case: a run that waited in vain
    // still loads the board, and then refuses to save it.
    slot.file = open_regular(slot.path.text, slot.access);
    if (slot.file == nullptr) slot.file = open_regular(slot.path.text, GENERIC_READ);
  }
  if (tried != lock_try::had) {
    CloseHandle(lock);
    switch (tried) {
      case lock_try::held:
        return lock_result::timed_out;
      case lock_try::unsupported:
        return slot.file != nullptr ? lock_result::unsupported : lock_result::failed;
      default:
        return lock_result::failed;
    }
  }
  // A run that ends while holding its turn (killed, say) gives it up with
  // its handles: the system drops the locks of a process that is gone.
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
      OVERLAPPED at = at_offset(0);
      UnlockFileEx(slot.lock, 0, 1, 0, &at);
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
  // Private until it is complete; carry_identity then gives it the
  // board's own security.
  static SECURITY_DESCRIPTOR private_file;
  if (!owner_only(private_file)) return false;
  SECURITY_ATTRIBUTES security{sizeof security, &private_file, FALSE};
  // CREATE_NEW is what makes the name ours alone: a name that is taken,
  // by a leftover or by another run, just means the next one.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temp_suffix(state, temp_name.text + at);
    if (!path_in(dir, temp_name.text, path)) return false;
    const HANDLE file = CreateFileW(path.text, GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC | WRITE_OWNER, 0,
                                    &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(old_file, FileBasicInfo, &basic, sizeof basic) == 0) return false;
  FILE_BASIC_INFO attributes{};  // zero times: left as they are
  attributes.FileAttributes = windows::replacement_attributes(basic.FileAttributes);
  if (SetFileInformationByHandle(new_file, FileBasicInfo, &attributes, sizeof attributes) == 0) return false;

  // Who may use the file: its access list, and its owner and group where
  // this user may set them (only a privileged one may give a file away).
  // Set only when the replacement does not show the same already: wine
  // keeps a file's security as its host permission bits and maps a
  // descriptor set on it to bits more open than the ones it came from (the
  // system account's entry opens the file to the host group), so a board
  // that is its owner's alone, as the private replacement is, is left as
  // wine made that one.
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

namespace {

// Letters and digits, as temporary names end in (here in one case; other
// tools' in both).
bool is_temp_character(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ".<target>." and six of them, the target's name in any case, as the file
// system sees it.
bool is_leftover_name(std::string_view name, std::string_view target) {
  if (name.size() != target.size() + 8 || name.front() != '.' || name[target.size() + 1] != '.' ||
      !equal_ignoring_ascii_case(name.substr(1, target.size()), target))
    return false;
  for (const char c : name.substr(target.size() + 2))
    if (!is_temp_character(c)) return false;
  return true;
}

}  // namespace

void remove_leftovers(const directory& dir, const char* target) {
  static file_name pattern;
  const std::size_t length = std::strlen(target);
  if (length + 4 > sizeof pattern.text) return;
  pattern.text[0] = '.';
  std::memcpy(pattern.text + 1, target, length);
  std::memcpy(pattern.text + 1 + length, ".*", 3);
  static wide_path path;
  if (!path_in(dir, pattern.text, path)) return;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(path.text, &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // Only files such as a run makes: no directory, and no link to
    // somewhere else.
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    static file_name name;
    if (!windows::narrow(entry.cFileName, name) || !is_leftover_name(name.text, target)) continue;
    if (path_in(dir, name.text, path)) DeleteFileW(path.text);
  } while (FindNextFileW(search, &entry) != 0);
  FindClose(search);
}

// ---- Interruptions --------------------------------------------------------------

namespace {

// Whether Ctrl-C and Ctrl-Break wait, and whether one came meanwhile. The
// console's events arrive on a thread of their own.
std::atomic<bool> holding{false};
std::atomic<bool> interrupted{false};

// What the system's own handling of Ctrl-C and Ctrl-Break does.
[[noreturn]] void end_as_interrupted() { ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); }

BOOL WINAPI hold_event(DWORD event) {
  // Closing the console, logging off and shutting down cannot be put off:
  // the system ends the process soon after whatever a handler does.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted = true;
  // Released while this event was on its way: nobody else will look.
  if (!holding) end_as_interrupted();
  return TRUE;
}

}  // namespace

void hold_interruptions() {
  interrupted = false;
  holding = true;
  SetConsoleCtrlHandler(hold_event, TRUE);
}

void release_interruptions() {
  holding = false;
  // An event recorded before this point is seen here; one recorded after
  // it sees holding false and ends the process itself.
  if (interrupted) end_as_interrupted();
  SetConsoleCtrlHandler(hold_event, FALSE);
}

// ---- The lock file of file systems without locks ------------------------------

// Never asked for: lock_exclusive here never answers unsupported.
lock_file_result take_lock_file(const directory&, const char*, std::chrono::steady_clock::time_point, lock_file& out,
                                lock_holder& holder) {
  out = {};
  holder = {};
  return lock_file_result::failed;
}

void release_lock_file(lock_file& lock) { lock.held = false; }

}  // namespace kswitch::os
