// The file calls of the lookup's directories, the load and the save on
// Linux: descriptors, all relative to an open directory (openat and its
// kin); nothing allocates. The turn is turn.cpp's, the signals
// interruptions.cpp's.

#include "os/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/linux/descriptors.hpp"

namespace kswitch::os {

namespace {

int fd_of(native_handle h) { return static_cast<int>(h); }

void close_fd(native_handle& h) {
  if (h >= 0) ::close(fd_of(h));
  h = no_handle;
}

file_identity identity_of(const struct stat& st) {
  file_identity id;
  id.device = std::uint64_t(st.st_dev);
  id.file_id = std::uint64_t(st.st_ino);
  id.size = std::uint64_t(st.st_size);
  id.modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changed = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

// O_NONBLOCK keeps a FIFO put under the name from stalling the open;
// regular files ignore it. O_NOFOLLOW: the lookup has followed and vetted
// every link already, so a link found here now was put there since.
constexpr int board_flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

bool open_regular(const directory& dir, const char* name, int access, board_handle& out) {
  const int fd = off_standard(::openat(fd_of(dir.native), name, access | board_flags));
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;  // no file of the board's kind, whatever the close said
    return false;
  }
  out.native = fd;
  out.writable = access == O_RDWR;
  return true;
}

bool is_prefix(const char* prefix, const char* s) { return std::strncmp(prefix, s, std::strlen(prefix)) == 0; }

// The attributes a replacement must carry to be the board's file still: the
// user's own ones and the access ACL. Others (security labels, the
// file system's own) are the system's to set.
bool must_carry(const char* name) {
  return is_prefix("user.", name) || std::strcmp(name, "system.posix_acl_access") == 0;
}

// The flags of chattr that the owner may set and that mean the same on the
// replacement: no dump, no access times, synchronous writes. The others
// are the file system's own (extents, compression, encryption, copy on
// write, inline data), or make the file one that is never saved at all
// (immutable, append-only).
constexpr int carried_flags = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;

bool carry_flags(int from, int to) {
  int flags = 0;
  // A file system without such flags has none to lose.
  if (::ioctl(from, FS_IOC_GETFLAGS, &flags) != 0) return true;
  int into = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &into) != 0) return (flags & carried_flags) == 0;
  // The replacement may have taken flags from its directory that the board
  // does not have: those go.
  const int wanted = (into & ~carried_flags) | (flags & carried_flags);
  return wanted == into || ::ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0;
}

bool carry_attributes(int from, int to) {
  static char names[1 << 16];
  static char value[1 << 16];
  const ssize_t length = ::flistxattr(from, names, sizeof names);
  if (length < 0) return errno == ENOTSUP;  // a file system without them has none to lose
  for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
    if (!must_carry(name)) continue;
    const ssize_t n = ::fgetxattr(from, name, value, sizeof value);
    if (n < 0 || ::fsetxattr(to, name, value, std::size_t(n), 0) != 0) return false;
  }
  return true;
}

}  // namespace

// ---- Directories ------------------------------------------------------------

bool open_directory(const char* path, directory& out) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory the user may enter but not list still serves the exact name.
  if (fd < 0 && errno == EACCES) fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  fd = off_standard(fd);
  if (fd < 0) return false;
  out.native = fd;
  return true;
}

// A directory marked append-only or immutable lets a file be made in it
// (append-only) but never removed again.
bool may_create_in(const directory& dir) {
  // statx reads the flags through any descriptor, one opened only as a path
  // (a directory the user may enter but not list) included.
  struct statx sx {};
  constexpr auto marks = std::uint64_t(STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE);
  if (::statx(fd_of(dir.native), "", AT_EMPTY_PATH, 0, &sx) == 0 && (sx.stx_attributes_mask & marks) == marks)
    return (sx.stx_attributes & marks) == 0;
  int flags = 0;
  // Where the flags cannot be read at all (another file system) the
  // creation itself tells.
  if (::ioctl(fd_of(dir.native), FS_IOC_GETFLAGS, &flags) != 0) return true;
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

bool sync_directory(const directory& dir) { return ::fsync(fd_of(dir.native)) == 0; }

void close_directory(directory& dir) { close_fd(dir.native); }

void list_directory(const directory& dir, void (*visit)(const char* name, void* context), void* context) {
  // A descriptor of its own, which reads the entries from the start; one
  // opened only as a path (a directory that may not be listed) gives none.
  const int list = off_standard(::openat(fd_of(dir.native), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (list < 0) return;
  alignas(dirent64) static char buffer[1 << 15];
  for (;;) {
    const ssize_t n = ::getdents64(list, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) visit(entry->d_name, context);
    }
  }
  ::close(list);
}

// Names are bytes here, each case its own name.
bool same_name(std::string_view a, std::string_view b) { return a == b; }

// ---- The board's file ---------------------------------------------------------

bool open_read_only(const directory& dir, const char* name, board_handle& out) {
  return open_regular(dir, name, O_RDONLY, out);
}

open_result open_for_exchange(const directory& dir, const char* name, board_handle& out) {
  if (open_regular(dir, name, O_RDWR, out)) return open_result::read_write;
  const int why = errno;
  // Another program holds a lease on it (a file server's delegation, an
  // oplock): the open waits for the lease to be given up, as for a lock.
  if (why == EAGAIN || why == EWOULDBLOCK) return open_result::busy;
  // Not the user's to write (mode, read-only mount, immutable file): read
  // it all the same, and let the save be refused.
  if ((why == EACCES || why == EPERM || why == EROFS || why == ETXTBSY) && open_regular(dir, name, O_RDONLY, out))
    return open_result::read_only;
  return open_result::failed;
}

bool identify(const board_handle& file, file_identity& out) {
  struct stat st {};
  if (::fstat(fd_of(file.native), &st) != 0) return false;
  out = identity_of(st);
  return true;
}

bool identify_name(const directory& dir, const char* name, file_identity& out) {
  struct stat st {};
  if (::fstatat(fd_of(dir.native), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  out = identity_of(st);
  return true;
}

bool identify_target(const directory& dir, const char* name, file_identity& out) {
  struct stat st {};
  if (::fstatat(fd_of(dir.native), name, &st, 0) != 0) return false;
  out = identity_of(st);
  return true;
}

long read_at(const board_handle& file, std::uint64_t offset, void* data, std::size_t size) {
  auto* at = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_of(file.native), at + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += std::size_t(n);
  }
  return long(done);
}

void close_board(board_handle& file) {
  close_fd(file.native);
  file.writable = false;
}

// ---- The replacement -----------------------------------------------------------

// Nothing of a file here is fixed only at its creation: the board's file
// is not needed.
create_result create_private(const directory& dir, const char* name, temp_handle& out, const board_handle*) {
  // O_EXCL is what makes the name ours alone. Owner-only until the contents
  // are complete and the board's bits are carried over: a default ACL of
  // the directory gives the new file its entries, but the mode's empty
  // group bits become their mask, so none of them is effective meanwhile.
  const int fd = off_standard(
      ::openat(fd_of(dir.native), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd >= 0) {
    out.native = fd;
    return create_result::created;
  }
  return errno == EEXIST ? create_result::exists : create_result::failed;
}

std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == ssize_t(sizeof bits)) return bits;
  // Early in boot the pool may not be ready: the clock and the process id
  // still make bits that another run is unlikely to have.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t z = std::uint64_t(now.tv_nsec) ^ std::uint64_t(now.tv_sec) << 30 ^ std::uint64_t(::getpid()) << 40;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

bool write_all(const temp_handle& temp, const void* data, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_of(temp.native), at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= std::size_t(n);
  }
  return true;
}

bool copy_tail(const board_handle& from, std::uint64_t offset, const temp_handle& to) {
  const int in = fd_of(from.native), out = fd_of(to.native);
  struct stat st {};
  if (::fstat(in, &st) != 0) return false;
  const off_t end = st.st_size;
  static unsigned char block[1 << 16];
  // Only the parts that hold data are copied; a hole is skipped, and stays
  // one in the replacement, whose length is set at the end.
  for (off_t at = off_t(offset); at < end;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
    if (data < 0) data = at;                // no holes known here: copy it all
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    if (::lseek(out, data, SEEK_SET) != data) return false;
    for (off_t pos = data; pos < hole;) {
      const std::size_t want = hole - pos < off_t(sizeof block) ? std::size_t(hole - pos) : sizeof block;
      const long n = read_at(from, std::uint64_t(pos), block, want);
      if (n <= 0) return false;  // the file shrank under the copy
      if (!write_all(to, block, std::size_t(n))) return false;
      pos += n;
    }
    at = hole;
  }
  return end <= off_t(offset) || ::ftruncate(out, end) == 0;
}

// The owner where it may be set (else it is the saving user's) and the
// group, the extended attributes of the "user." space and the access ACL
// exactly (none when the board has none, whatever the directory's default
// ACL gave the new file), the flags of carried_flags, then the permission
// bits. Nothing else: not the "trusted." and "security." attributes, which
// are the system's to set.
bool carry_identity(const board_handle& from, const temp_handle& to) {
  const int in = fd_of(from.native), out = fd_of(to.native);
  struct stat st {};
  if (::fstat(in, &st) != 0) return false;
  // Owner and group where this process may set them (root may); else the
  // group alone, which a member of the file's group may keep, and the
  // replacement belongs to the user who saved it. A group that cannot be
  // kept (not the saving user's; a set-group-id directory gave the new
  // file its own) refuses the save: the old group's rights would go to
  // another group.
  if (::fchown(out, st.st_uid, st.st_gid) != 0 && ::fchown(out, uid_t(-1), st.st_gid) != 0) return false;
  // What a default ACL of the directory gave the new file goes; the
  // board's own, if it has one, comes with its other attributes.
  if (::fremovexattr(out, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  if (!carry_attributes(in, out) || !carry_flags(in, out)) return false;
  // The bits go on last: a change of owner clears the set-id bits. With an
  // access ACL, the group bits are its mask, the board's own again.
  return ::fchmod(out, st.st_mode & 07777) == 0;
}

bool flush(const temp_handle& temp) { return ::fsync(fd_of(temp.native)) == 0; }

// The close comes before the rename: a late write error shows there.
bool end_writes(temp_handle& temp) { return close_temp(temp); }

bool close_temp(temp_handle& temp) {
  if (temp.native < 0) return true;
  const int fd = fd_of(temp.native);
  temp.native = no_handle;
  return ::close(fd) == 0;
}

// The open file keeps its lock through the rename.
void let_go_before_rename(board_handle&) {}

// By name: the temporary file is closed, and the directory's sync makes the
// rename durable.
rename_result rename_over(const directory& dir, const temp_handle&, const char* temp_name, const char* target) {
  return ::renameat(fd_of(dir.native), temp_name, fd_of(dir.native), target) == 0 ? rename_result::done
                                                                                  : rename_result::failed;
}

void remove_temp(const directory& dir, const char* temp_name) { ::unlinkat(fd_of(dir.native), temp_name, 0); }

// A run's temporary file is made owner-only (create_private) and takes the
// board's permission bits right before the rename (carry_identity), so a
// run killed at any moment leaves it with one or the other. A file of the
// pattern with other bits is not what this tool left, or was changed
// since: it stays; and so does one of more than one name, which no run
// leaves (a link of the board's own file above all, whose removal would
// change the board under the run).
void remove_leftover(const directory& dir, const char* name, const board_handle& board) {
  struct stat st {
  }, of_board{};
  if (::fstatat(fd_of(dir.native), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_nlink != 1 || ::fstat(fd_of(board.native), &of_board) != 0 ||
      (st.st_dev == of_board.st_dev && st.st_ino == of_board.st_ino))
    return;
  const mode_t bits = st.st_mode & 0777;
  const bool as_made = (bits & 077) == 0;
  const bool as_carried = bits == (of_board.st_mode & 0777);
  if (as_made || as_carried) ::unlinkat(fd_of(dir.native), name, 0);
}

}  // namespace kswitch::os
