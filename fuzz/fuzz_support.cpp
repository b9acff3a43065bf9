#include "fuzz_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kswitch::fuzz {

namespace {

std::string made_dir;

void remove_scratch_dir() {
  std::error_code ec;
  if (!made_dir.empty()) std::filesystem::remove_all(made_dir, ec);
}

}  // namespace

const std::string& scratch_dir() {
  if (made_dir.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kswitch-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch directory");
    made_dir = pattern;
    std::atexit(remove_scratch_dir);
  }
  return made_dir;
}

std::vector<std::string> scratch_names() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(scratch_dir().c_str());
  if (dir == nullptr) fail("cannot list the scratch directory");
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::string& path, const unsigned char* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + path);
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write " + path);
    data += n;
    size -= std::size_t(n);
  }
  if (::close(fd) != 0) fail("cannot close " + path);
}

bytes read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path);
  bytes data;
  unsigned char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read " + path);
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return data;
}

void fail(std::string_view what) {
  std::fprintf(stderr, "\n*** kswitch fuzz check failed: %.*s\n", int(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kswitch::fuzz
