// Replacing kirwel.dat without ever leaving the board with a broken file.
//
// The operator usually holds the only copy of the configuration, so the new
// contents go into a fresh file beside the old one and are renamed over it
// only once they are complete and on stable storage. A crash or a full disk
// at any moment leaves either the old file or the new one, never a mix; at
// worst a temporary file named ".<name>.XXXXXX" stays behind, which no later
// run takes for the configuration.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config_file.hpp"
#include "file_io.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace kswitch {

namespace {

using file_io::write_all;

// The image in the file's block order, then whatever the old file held past
// the image's end, so that a longer file loses nothing.
bool write_contents(int fd, const config_image& image, const std::string& old_path) {
  if (!write_all(fd, &image.header, sizeof image.header) || !write_all(fd, &image.libraries, sizeof image.libraries) ||
      !write_all(fd, &image.menus, sizeof image.menus) ||
      !write_all(fd, &image.extra_download_paths, sizeof image.extra_download_paths))
    return false;

  const int old_fd = file_io::open_regular_for_reading(old_path.c_str());
  if (old_fd < 0) return false;
  bool ok = ::lseek(old_fd, static_cast<long>(config_file_size), SEEK_SET) >= 0;
  static unsigned char buffer[1 << 16];
  while (ok) {
    const long n = file_io::read_up_to(old_fd, buffer, sizeof buffer);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write_all(fd, buffer, static_cast<std::size_t>(n));
  }
  ::close(old_fd);
  return ok;
}

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file the operator may not write stays as it is, as it would if it were
// opened for writing; the probe neither creates nor truncates it.
bool may_write(const std::string& path) {
#ifdef _WIN32
  // Windows itself refuses to open a read-only file for writing, but a
  // Windows layer over POSIX permissions lets a privileged user do so; the
  // attribute is what marks the board's file as not to be touched.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return false;
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_BINARY);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

#ifdef _WIN32

// The six characters that end a temporary name, drawn from 0-9 and a-z
// (one case only: the file system does not tell case apart).
std::string temp_suffix(std::uint64_t& state) {
  // splitmix64: every step gives a fresh, well-mixed value, so names from
  // nearby seeds (two processes started at the same moment) do not follow
  // each other.
  std::uint64_t z = state += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix(6, '0');
  for (char& c : suffix) {
    c = digits[z % 36];
    z /= 36;
  }
  return suffix;
}

bool save_atomically(const config_image& image, const std::string& target) {
  const std::string dir = directory_of(target);
  const std::string prefix = dir + "\\." + base_name_of(target) + ".";
  // Seeded from the process id and the performance counter, so that runs at
  // the same moment, or of the same id, start from different names; should
  // two seeds ever meet, it costs a retry, not a clash.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::uint64_t state = std::uint64_t(now.QuadPart) ^ (std::uint64_t(GetCurrentProcessId()) << 40);
  std::string temp;
  int fd = -1;
  // _O_EXCL is what makes the name ours alone: a name that is taken, by a
  // leftover or by another run, just means the next one.
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = prefix + temp_suffix(state);
    fd = ::_open(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = write_contents(fd, image, target) && ::_commit(fd) == 0;
  ok = ::_close(fd) == 0 && ok;
  // A Windows rename keeps an existing target unless told to replace it;
  // write-through returns only once the move is on disk.
  ok = ok && MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) ::_unlink(temp.c_str());
  return ok;
}

std::string resolved(const std::string& path) {
  char full[MAX_PATH];
  return ::_fullpath(full, path.c_str(), sizeof full) != nullptr ? std::string(full) : std::string();
}

#else

bool save_atomically(const config_image& image, const std::string& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return false;

  const std::string dir = directory_of(target);
  std::string temp = dir + "/." + base_name_of(target) + ".XXXXXX";
  // mkstemp creates the file exclusively and readable by its owner only,
  // which is right until the contents are complete.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;

  bool ok = write_contents(fd, image, target);
  // Keep the board's owner and group where we may (only a privileged
  // process may give a file away); the permission bits go on after it,
  // since a change of owner can clear the set-id bits.
  if (ok && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Not ours to change: the file keeps this process's owner.
  }
  ok = ok && ::fchmod(fd, old.st_mode & 07777) == 0;
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename is durable once the directory is; if this fails the new
  // contents are in place all the same, so it is not a failed save.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

// The file a symbolic link points to is the one replaced; the link stays.
std::string resolved(const std::string& path) {
  char* full = ::realpath(path.c_str(), nullptr);
  if (full == nullptr) return {};
  std::string result{full};
  std::free(full);
  return result;
}

#endif

}  // namespace

bool save_config(const config_image& image, const std::string& path) {
#ifndef _WIN32
  // A file-size limit must fail the write we can clean up after, not kill
  // the process with the temporary file still there.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  const std::string target = resolved(path);
  if (target.empty() || !may_write(target)) return false;
  return save_atomically(image, target);
}

}  // namespace kswitch
