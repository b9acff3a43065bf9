// Looking kirwel.dat up on Linux: the exact name, then its case variants,
// following symbolic links one by one so that each is vetted.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "format/ascii_case.hpp"
#include "format/layout.hpp"
#include "os/file.hpp"
#include "os/linux/descriptors.hpp"

namespace kswitch::os {

namespace {

int fd_of(native_handle h) { return static_cast<int>(h); }

// As many links as the system itself follows in one path.
constexpr int max_links = 40;

bool copy_name(std::string_view from, file_name& to) {
  if (from.empty() || from.size() >= name_capacity) return false;
  from.copy(to.text, from.size());
  to.text[from.size()] = '\0';
  return true;
}

// A link may send a run of root to any file on the system. It is followed
// only when whoever made it could have written the file anyway: the user
// running the tool, root, or the owner of the file it leads to.
bool may_follow(uid_t link_owner, uid_t file_owner) {
  return link_owner == ::geteuid() || link_owner == 0 || link_owner == file_owner;
}

// Follows name in here to a regular file, one link at a time, and records
// where it is. False when it leads to no regular file, or through a link
// that may not be followed.
bool resolve(const directory& here, const char* name, board_location& out) {
  static char target[PATH_MAX];
  uid_t link_owners[max_links];
  int links = 0;
  int dir = fd_of(here.native);
  file_name current;
  if (!copy_name(name, current)) return false;
  const auto leave = [&](bool found) {
    if (!found && dir != fd_of(here.native)) ::close(dir);
    return found;
  };
  for (;;) {
    struct stat st {};
    if (::fstatat(dir, current.text, &st, AT_SYMLINK_NOFOLLOW) != 0) return leave(false);
    if (S_ISREG(st.st_mode)) {
      for (int i = 0; i < links; ++i)
        if (!may_follow(link_owners[i], st.st_uid)) return leave(false);
      copy_name(name, out.name);
      out.home_name = current;
      out.home.native = dir;
      return leave(true);
    }
    if (!S_ISLNK(st.st_mode) || links == max_links) return leave(false);
    link_owners[links++] = st.st_uid;
    const ssize_t n = ::readlinkat(dir, current.text, target, sizeof target);
    if (n <= 0 || std::size_t(n) >= sizeof target) return leave(false);
    target[n] = '\0';
    // The link's last component is looked at on its own in the next round;
    // the directories before it are the system's to follow.
    char* const slash = std::strrchr(target, '/');
    if (slash != nullptr) {
      if (!copy_name(slash + 1, current)) return leave(false);
      if (slash == target)
        slash[1] = '\0';  // the root directory
      else
        *slash = '\0';
      int next = ::openat(dir, target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (next < 0 && errno == EACCES) next = ::openat(dir, target, O_PATH | O_DIRECTORY | O_CLOEXEC);
      next = off_standard(next);
      if (next < 0) return leave(false);
      if (dir != fd_of(here.native)) ::close(dir);
      dir = next;
    } else if (!copy_name(target, current)) {
      return leave(false);
    }
  }
}

// The case variants of the name in here, such as KIRWEL.DAT (the exact name
// is looked at first, on its own). There are at most 2^9 of them, one per
// spelling of its nine letters.
struct variants {
  static constexpr std::size_t capacity = 512;
  struct name {
    char text[config_file_name.size() + 1];
  };
  name names[capacity];
  std::size_t count = 0;
};

void list_variants(const directory& here, variants& found) {
  // A directory that may not be listed has only its exact name.
  for_each_entry(here, [&](const char* entry) {
    const std::string_view entry_name{entry};
    if (entry_name == config_file_name || !equal_ignoring_ascii_case(entry_name, config_file_name) ||
        found.count == variants::capacity)
      return;
    auto& name = found.names[found.count].text;
    entry_name.copy(name, entry_name.size());
    name[entry_name.size()] = '\0';
    ++found.count;
  });
}

}  // namespace

bool find_board(directory here, board_location& out) {
  out = {};
  out.here = here;
  if (resolve(here, config_file_name.data(), out)) return true;
  static variants found;
  found.count = 0;
  list_variants(here, found);
  // The first in byte order that leads to a file, so that the same directory
  // always gives the same answer.
  std::sort(found.names, found.names + found.count,
            [](const auto& a, const auto& b) { return std::strcmp(a.text, b.text) < 0; });
  for (std::size_t i = 0; i < found.count; ++i)
    if (resolve(here, found.names[i].text, out)) return true;
  return false;
}

bool find_board_again(board_location& where) {
  // home shares here's descriptor when the file is in the directory looked
  // in, so that a run needs no more descriptors than it must.
  const directory here = where.here;
  if (where.home.native >= 0 && where.home.native != here.native) ::close(fd_of(where.home.native));
  return find_board(here, where);
}

void close_location(board_location& where) {
  if (where.home.native >= 0 && where.home.native != where.here.native) ::close(fd_of(where.home.native));
  if (where.here.native >= 0) ::close(fd_of(where.here.native));
  where.home.native = no_handle;
  where.here.native = no_handle;
}

}  // namespace kswitch::os
