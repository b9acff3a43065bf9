// The lock file beside the board's file on Linux: the turn of the exchanges
// on file systems that refuse every lock on an open file, and what keeps the
// exchanges that do lock the file out of their way (every exchange takes
// it, those with a lock once they have it, and removes it before it lets the
// locks go; turn.cpp).
//
// ".<board>.dotlock" holds one line (format/lock_line.hpp): the maker's
// host name (the id derived from the machine id where the host has none
// that is one word of printable characters), the id derived from its
// machine id (never the machine id itself), its boot id, PID namespace
// (the inode) and process id there, when that process started (clock ticks
// since the boot), when the line was written (seconds since the epoch), a
// token fresh for every lock file, and the board's file (device and inode)
// when the maker held the locks on it.
//
// The lock file appears whole or not at all: the line goes into a file of
// the run's own first, "<lock>-<context>-<pid>-<token>" (the context a
// hash of where the run runs, so that even an empty one tells its maker),
// which is then linked to the lock file's name, or where the file system
// has no links renamed there by a rename that replaces nothing: only one
// run can do either.
//
// Its maker is certainly gone when
//   - the line says its maker held the locks on the very file this run
//     holds them on now, within this boot (one running kernel, whatever
//     namespaces either runs in): it has let them go, and every exchange
//     removes its lock file before that;
//   - it names this host, machine, boot and PID namespace, and the process
//     there has ended (a zombie has ended; so has a process of that id that
//     started at another time, where the maker and this run both count
//     from the boot by the kernel's own clock, not a time namespace's);
//   - it names this host and machine and another boot, both the time it
//     says and its file's time are before this boot started, and no other
//     machine reaches the file system (a machine cloned from this one runs
//     with another boot id, and its clock says nothing of this boot).
// Anything else (no boot id, another namespace, another machine of the same
// name, a file system others mount, a line this tool cannot read) may be
// another host's: waited for, and then named to the operator.
//
// A stale lock file is broken by one run only: the one that first places
// its own file as the break file "<lock>.<token>", and which then removes
// the lock file only if it still holds that token. A break file whose maker
// is certainly gone is taken over the same way one level down
// ("<lock>.<token>.<token>"). Once a run holds the lock file, every break
// file of another token is of a lock file that is gone for good and goes,
// and so does every run's own file whose maker is certainly gone: each only
// when it is what a run leaves (a regular file of this user's, with the
// rights it is made with, and never a name of the board's file).

#include "os/linux/lock_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/ascii_case.hpp"
#include "format/lock_line.hpp"
#include "os/file.hpp"
#include "os/linux/descriptors.hpp"
#include "os/poll.hpp"

namespace kswitch::os {

static_assert(sizeof(file_name::text) == lock_name_capacity);
static_assert(sizeof(turn_obstacle::host) > lock_host_limit);
static_assert(sizeof(lock_file::token) == lock_token_length + 1);

namespace {

bool known(std::string_view s) { return s != unknown_value; }

// A value's text, NUL-ended, in room for any value of its key.
template <std::size_t N>
struct value_text {
  static_assert(N > 0);
  char text[N + 1] = {};
  void set(std::string_view s) {
    const std::size_t n = s.size() < N ? s.size() : N;
    std::copy_n(s.begin(), n, text);
    text[n] = '\0';
  }
  std::string_view view() const { return text; }
};

// This run, as its line says it, and what it compares other lines with.
struct this_run {
  value_text<limit_of("host")> host;
  value_text<limit_of("app-machine")> machine;  // the id derived from the machine id
  value_text<limit_of("boot")> boot;
  value_text<limit_of("pidns")> pidns;
  value_text<limit_of("pid")> pid;
  value_text<limit_of("started")> started;
  value_text<limit_of("made")> made;
  value_text<limit_of("token")> token;
  value_text<limit_of("locked")> locked;
  // What 2.2.0 wrote where this run writes host and machine: the machine
  // id itself, and it as the host where there is no host name. Read from
  // old lines, never written.
  value_text<limit_of("machine")> machine_id;
  value_text<limit_of("host")> host_as_2_2_0;
  long process = 0;
  bool proc_is_ours = false;    // /proc shows this run's PID namespace
  bool starts_compare = false;  // and a process's start as every run reads it
  bool only_here = false;       // no other machine reaches the board's file system

  lock_line line() const {
    lock_line l;
    l.host = host.view();
    l.machine = machine.view();
    l.boot = boot.view();
    l.pidns = pidns.view();
    l.pid = pid.view();
    l.started = started.view();
    l.made = made.view();
    l.token = token.view();
    l.locked = locked.view();
    return l;
  }
};

// ---- What this run is --------------------------------------------------------

// Up to size - 1 bytes of a small file of the system's, NUL-ended: one
// read, which gets all of such a file.
std::size_t read_system_file(const char* path, char* out, std::size_t size) {
  out[0] = '\0';
  const int fd = off_standard(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd < 0) return 0;
  ssize_t n;
  do n = ::read(fd, out, size - 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) n = 0;
  out[n] = '\0';
  return std::size_t(n);
}

bool all_of(std::string_view s, bool (*ok)(char)) {
  for (const char c : s)
    if (!ok(c)) return false;
  return true;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_byte(char c) { return c > ' ' && c < 0x7f; }

// The first line of a small system file, when ok() takes it; else "-".
template <std::size_t N>
void system_value(const char* path, bool (*ok)(std::string_view), value_text<N>& out) {
  char text[64];
  read_system_file(path, text, sizeof text);
  const std::string_view word(text, std::strcspn(text, "\n"));
  out.set(ok(word) ? word : unknown_value);
}

// The number in a link's target such as "pid:[4026531836]", else "-".
template <std::size_t N>
void namespace_of(const char* path, value_text<N>& out) {
  char target[64] = {};
  const ssize_t n = ::readlink(path, target, sizeof target - 1);
  std::string_view text(target, n > 0 ? std::size_t(n) : 0);
  const std::string_view head = "pid:[";
  std::string_view digits = unknown_value;
  if (text.size() > head.size() + 1 && text.substr(0, head.size()) == head && text.back() == ']') {
    text = text.substr(head.size(), text.size() - head.size() - 1);
    if (text.size() <= N && all_of(text, is_digit)) digits = text;
  }
  out.set(digits);
}

// Whether /proc shows this run's own PID namespace, so that a process id
// of this namespace names the same process there. /proc belongs to the
// namespace it was mounted from: its status of this process lists the
// process's id in that namespace and in every one below it down to the
// process's own, so one id alone, this run's, says they are the same. (A
// /proc of an outer namespace lists two or more even where the ids happen
// to be equal; one of an unrelated namespace shows no "self".)
bool proc_shows_our_namespace(long pid) {
  const int fd = off_standard(::open("/proc/self/status", O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd < 0) return false;
  // Line by line, however long the others are (the groups may be many).
  constexpr std::string_view key = "NSpid:";
  char kept[64];
  std::size_t used = 0;
  bool whole_line = true;  // kept holds the line from its start
  bool ours = false, found = false;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !found; ++i) {
      const char c = chunk[i];
      if (c != '\n') {
        if (used < sizeof kept)
          kept[used++] = c;
        else
          whole_line = false;
        continue;
      }
      const std::string_view line(kept, used);
      if (line.substr(0, key.size()) == key) {
        found = true;
        std::string_view ids = line.substr(key.size());
        const std::size_t begin = ids.find_first_not_of(" \t");
        ids = begin == std::string_view::npos ? std::string_view() : ids.substr(begin);
        ids = ids.substr(0, ids.find_last_not_of(" \t") + 1);
        char mine[24];
        std::snprintf(mine, sizeof mine, "%ld", pid);
        ours = whole_line && ids == mine;
      }
      used = 0;
      whole_line = true;
    }
    if (found) break;
  }
  ::close(fd);
  return ours;
}

// Whether this run's clock of the boot is the kernel's own: /proc gives a
// process's start in ticks of the reader's clock since the boot, which a
// time namespace may set off. Only where it is not, for this run and its
// children alike, is a start this run reads or writes the one any other
// such run reads. (Without time namespaces, there are no offsets.)
bool boot_clock_is_the_kernels() {
  char own[64] = {}, children[64] = {};
  const ssize_t a = ::readlink("/proc/self/ns/time", own, sizeof own - 1);
  const ssize_t b = ::readlink("/proc/self/ns/time_for_children", children, sizeof children - 1);
  if (a < 0 && b < 0) return errno == ENOENT;
  if (a < 0 || b < 0 || std::strcmp(own, children) != 0) return false;
  char offsets[256];
  if (read_system_file("/proc/self/timens_offsets", offsets, sizeof offsets) == 0) return false;
  for (std::string_view rest = offsets; !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(line.size() < rest.size() ? line.size() + 1 : rest.size());
    constexpr std::string_view key = "boottime";
    if (line.substr(0, key.size()) != key) continue;
    std::string_view numbers = line.substr(key.size());
    bool zeros = false;
    for (int i = 0; i < 2; ++i) {
      const std::size_t begin = numbers.find_first_not_of(" \t");
      if (begin == std::string_view::npos) return false;
      numbers.remove_prefix(begin);
      const std::size_t end = numbers.find_first_of(" \t");
      zeros = numbers.substr(0, end) == "0" && (i == 0 || zeros);
      numbers.remove_prefix(end == std::string_view::npos ? numbers.size() : end);
    }
    return zeros && numbers.find_first_not_of(" \t") == std::string_view::npos;
  }
  return false;
}

// What /proc says of a process: its state and the 20th field after its
// name, when it started. False when it says nothing.
bool process_facts(long pid, char& state, std::string_view& started, char (&line)[1024]) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  const std::size_t n = read_system_file(path, line, sizeof line);
  // The name, in parentheses, may hold anything: the fields start after
  // its last parenthesis.
  const std::string_view all(line, n);
  const std::size_t close = all.rfind(')');
  if (close == std::string_view::npos) return false;
  std::string_view rest = all.substr(close + 1);
  for (int field = 0; field < 20; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return false;
    rest = rest.substr(begin);
    const std::size_t end = rest.find_first_of(" \n");
    const std::string_view word = rest.substr(0, end);
    if (field == 0) state = word.empty() ? '?' : word[0];
    if (field == 19) started = word;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return !started.empty();
}

// Whether no machine but this one reaches the file system that holds dir:
// one of the kinds that live on this machine's own disks or memory. Any
// other (a network file system, a cluster's shared disk, a file system in
// user space) may be another machine's too, and locks that succeed there
// may not reach it.
bool only_this_machine_reaches(int dir) {
  struct statfs fs {};
  if (::fstatfs(dir, &fs) != 0) return false;
  constexpr std::uint32_t zfs = 0x2fc12fc1, bcachefs = 0xca451a4e, jfs = 0x3153464a;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case MSDOS_SUPER_MAGIC:  // vfat too
    case EXFAT_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:  // its upper layer, where writes go, is a local one
    case zfs:
    case bcachefs:
    case jfs:
      return true;
    default:
      return false;
  }
}

// FNV-1a over what tells where a process runs: the same for every run of
// one host, machine, boot and PID namespace.
std::uint64_t context_of(std::string_view host, std::string_view machine, std::string_view boot,
                         std::string_view pidns) {
  std::uint64_t h = 14695981039346656037ull;
  for (const std::string_view part : {host, machine, boot, pidns}) {
    for (const char c : part) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ '\n') * 1099511628211ull;
  }
  return h;
}
std::uint64_t context_of(const this_run& me) {
  return context_of(me.host.view(), me.machine.view(), me.boot.view(), me.pidns.view());
}
// The context 2.2.0 named its own files with.
std::uint64_t context_as_2_2_0(const this_run& me) {
  return context_of(me.host_as_2_2_0.view(), me.machine_id.view(), me.boot.view(), me.pidns.view());
}

// This run, about to take the lock file beside the board's open file in
// dir; locked when it holds the locks on that file.
void make_this_run(int dir, const board_handle& board, bool locked, this_run& me) {
  system_value("/etc/machine-id", is_machine_id, me.machine_id);
  if (!known(me.machine_id.view())) system_value("/var/lib/dbus/machine-id", is_machine_id, me.machine_id);
  char derived[machine_id_length + 1];
  me.machine.set(app_machine_id(me.machine_id.view(), derived) ? std::string_view(derived) : unknown_value);
  system_value("/proc/sys/kernel/random/boot_id", is_boot_id, me.boot);
  namespace_of("/proc/self/ns/pid", me.pidns);
  me.process = long(::getpid());
  char number[32];
  std::snprintf(number, sizeof number, "%ld", me.process);
  me.pid.set(number);
  me.proc_is_ours = proc_shows_our_namespace(me.process);
  me.starts_compare = me.proc_is_ours && boot_clock_is_the_kernels();
  me.started.set(unknown_value);
  if (me.starts_compare) {
    char line[1024];
    char state = '?';
    std::string_view started;
    if (process_facts(me.process, state, started, line) && started.size() <= limit_of("started") && !started.empty() &&
        all_of(started, is_digit))
      me.started.set(started);
  }
  // A host name must be one word that a terminal shows as it is; an empty
  // one, or one with a blank or any other byte, is replaced by what still
  // tells the machine.
  char host[lock_host_limit + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const std::string_view name(host);
  const bool is_word = !name.empty() && all_of(name, is_word_byte);
  me.host.set(is_word ? name : me.machine.view());
  me.host_as_2_2_0.set(is_word ? name : me.machine_id.view());
  std::snprintf(number, sizeof number, "%lld", static_cast<long long>(::time(nullptr)));
  me.made.set(number);
  std::snprintf(number, sizeof number, "%016llx", static_cast<unsigned long long>(random_bits()));
  me.token.set(number);
  struct stat st {};
  if (locked && ::fstat(static_cast<int>(board.native), &st) == 0) {
    char file[48];
    std::snprintf(file, sizeof file, "%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    me.locked.set(file);
  } else {
    me.locked.set(unknown_value);
  }
  me.only_here = only_this_machine_reaches(dir);
}

// ---- Reading a lock file, strictly --------------------------------------------

// What a lock file (or a break file, or a run's own file) under name says.
struct found {
  bool readable = false;
  char text[lock_line_limit + 1];
  lock_line by;        // views into text
  long long time = 0;  // its file's last change of contents, seconds since the epoch
  found() = default;
  found(const found&) = delete;
  found& operator=(const found&) = delete;
};

// False when there is nothing under the name.
bool read_lock(int dir, const char* name, found& out) {
  out.readable = false;
  out.by = {};
  out.time = 0;
  const int fd = off_standard(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) return errno != ENOENT;
  struct stat st {};
  std::size_t n = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.time = static_cast<long long>(st.st_mtim.tv_sec);
    // Up to its end, however the file system hands it out; one longer than
    // any line is no lock file of this tool's.
    for (;;) {
      const ssize_t got = ::read(fd, out.text + n, sizeof out.text - n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      n += std::size_t(got);
      if (n == sizeof out.text) break;
    }
    out.readable = n < sizeof out.text && read_lock_line(std::string_view(out.text, n), out.by);
  }
  ::close(fd);
  return true;
}

// ---- Whether a maker is certainly gone --------------------------------------

// When this boot started, in seconds since the epoch, rounded down.
long long boot_started() {
  timespec now{}, up{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ::clock_gettime(CLOCK_BOOTTIME, &up);
  return static_cast<long long>(now.tv_sec) - static_cast<long long>(up.tv_sec) - 1;
}

// Whether the process of this namespace that pid and started name has
// ended; false when that cannot be told.
bool process_ended(long pid, std::string_view started, const this_run& me) {
  if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
  // Only /proc tells a zombie, or a process of the same id started since:
  // and only one that shows this namespace.
  if (!me.proc_is_ours) return false;
  char line[1024];
  char state = '?';
  std::string_view now;
  if (!process_facts(pid, state, now, line)) return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
  return state == 'Z' || state == 'X' || state == 'x' || (me.starts_compare && known(started) && now != started);
}

// Whether the line names this host and machine, as its form writes them.
bool same_machine(const lock_line& by, const this_run& me) {
  const bool old = by.shape == lock_line::form::of_2_2_0;
  return known(me.machine.view()) && by.host == (old ? me.host_as_2_2_0 : me.host).view() &&
         by.machine == (old ? me.machine_id : me.machine).view();
}

// Whether the line names a process of this host, machine and boot in
// another PID namespace (another container): its id means nothing here.
bool of_another_namespace(const found& f, const this_run& me) {
  const lock_line& by = f.by;
  return f.readable && same_machine(by, me) && known(me.boot.view()) && by.boot == me.boot.view() &&
         known(me.pidns.view()) && known(by.pidns) && by.pidns != me.pidns.view();
}

bool certainly_gone(const found& f, const this_run& me) {
  if (!f.readable) return false;
  const lock_line& by = f.by;
  // Within this kernel, the locks on the board's file are this run's now:
  // the maker has let go of them, and so of its turn.
  if (known(me.boot.view()) && by.boot == me.boot.view() && known(by.locked) && by.locked == me.locked.view())
    return true;
  if (!same_machine(by, me) || !known(me.boot.view()) || !known(by.boot)) return false;
  if (by.boot != me.boot.view()) {
    // Another boot of this machine; or another machine made from the same
    // image, which is running now: only what was made before this boot
    // started, by both clocks, on a file system no other machine reaches,
    // is certainly of an earlier one.
    const long long started = boot_started();
    return me.only_here && by.made_at() <= started - 2 && f.time <= started - 2;
  }
  if (!known(me.pidns.view()) || by.pidns != me.pidns.view()) return false;
  // An earlier process with this run's id, which is this one now: this run
  // has made no lock file yet.
  if (by.process() == me.process) return true;
  return process_ended(by.process(), by.started, me);
}

// ---- Placing a file whole -------------------------------------------------------

enum class placed { done, taken, failed };

// Creates name in dir, only if nothing is there, holding the line whole:
// readable by every user, whatever the umask, so that anyone's run can tell
// whose it is. Removed again when the line cannot be written. taken when
// something is under the name already.
placed create_whole(int dir, const char* name, std::string_view line) {
  const int fd =
      off_standard(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
  if (fd < 0) return errno == EEXIST ? placed::taken : placed::failed;
  const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  if (::close(fd) != 0 || !written) {
    ::unlinkat(dir, name, 0);
    return placed::failed;
  }
  return placed::done;
}

bool refused_as_unsupported(int why) { return why == EPERM || why == EOPNOTSUPP || why == ENOSYS || why == EINVAL; }

// Puts this run's own file (own, which holds line) under name, which only
// one run can do: a link; where the file system has none, the own file
// itself renamed there by a rename that replaces nothing (and made again
// for the next time); where that is refused too, the line in a file created
// exclusively, which only a kill that cannot be held could leave empty.
placed place(int dir, const char* own, const char* name, std::string_view line) {
  if (::linkat(dir, own, dir, name, 0) == 0) return placed::done;
  int why = errno;
  if (why == EEXIST) {
    // A network file system may answer a link it made, and then retried,
    // with EEXIST: then the run's own file has two names.
    struct stat st {};
    return ::fstatat(dir, own, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_nlink == 2 ? placed::done : placed::taken;
  }
  if (why != EPERM && why != EOPNOTSUPP && why != ENOSYS) return placed::failed;
  struct stat st {};
  if (::fstatat(dir, own, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return placed::failed;
    // Renamed into place the last time: made again, whole.
    if (create_whole(dir, own, line) != placed::done) return placed::failed;
  }
  if (::renameat2(dir, own, dir, name, RENAME_NOREPLACE) == 0) return placed::done;
  why = errno;
  if (why == EEXIST) return placed::taken;
  if (!refused_as_unsupported(why)) return placed::failed;
  return create_whole(dir, name, line);
}

enum class next { again, wait };

// Removes the file under name that held token, whose maker is certainly
// gone, if no other run is removing it and it is still that one.
next break_stale(int dir, const char* name, std::string_view token, const char* own, const this_run& me,
                 std::string_view line, int depth) {
  file_name guard;
  break_file_name(name, token, guard.text);
  switch (place(dir, own, guard.text, line)) {
    case placed::done: {
      found now;
      bool gone = true;
      if (read_lock(dir, name, now) && now.readable && now.by.token == token)
        gone = ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
      ::unlinkat(dir, guard.text, 0);
      // One that may not be removed (another user's, in a directory with
      // the sticky bit) is waited for as if it were live.
      return gone ? next::again : next::wait;
    }
    case placed::failed:
      return next::wait;
    case placed::taken:
      break;
  }
  // Another run is breaking it; or one that was has gone without taking
  // its break file away, which is then broken in turn.
  found other;
  if (!read_lock(dir, guard.text, other)) return next::again;
  if (depth < deepest_break && certainly_gone(other, me)) {
    char other_token[lock_token_length + 1] = {};
    std::memcpy(other_token, other.by.token.data(), other.by.token.size());
    return break_stale(dir, guard.text, other_token, own, me, line, depth + 1);
  }
  return next::wait;
}

// ---- What earlier runs left ---------------------------------------------------------

// Whether the file under name is what a run leaves beside the lock file
// (a break file, a run's own file), and no more: a regular file of this
// user's with no bits beyond the ones it is made with, and no name of the
// board's file. A file with more names is one only when it holds a line
// of this tool's (a run's own file placed as a break file).
bool left_by_a_run(int dir, const char* name, const struct stat& board) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777 & ~mode_t(0644)) != 0 || (st.st_dev == board.st_dev && st.st_ino == board.st_ino))
    return false;
  if (st.st_nlink == 1) return true;
  found f;
  return read_lock(dir, name, f) && f.readable;
}

// Called with the lock file held: break files of other tokens are of lock
// files gone for good; a run's own file goes once its maker is certainly
// gone, by what it says or, when it is empty (its maker killed before it
// wrote), by its name.
void sweep(const directory& listed, const lock_file& held, const this_run& me, const char* own,
           const board_handle& board) {
  const int dir = static_cast<int>(listed.native);
  struct stat of_board {};
  if (::fstat(static_cast<int>(board.native), &of_board) != 0) return;
  const std::string_view lock = held.name.text;
  const std::uint64_t contexts[] = {context_of(me), context_as_2_2_0(me)};
  for_each_entry(listed, [&](const char* entry) {
    const std::string_view name = entry;
    if (name.size() <= lock.size() || name.substr(0, lock.size()) != lock || name == own) return;
    std::uint64_t maker_context = 0;
    long pid = 0;
    std::string_view token;
    bool goes = false;
    if (is_break_file_name(name, lock, 1, token) || is_break_file_name(name, lock, 2, token)) {
      goes = token != held.token;
    } else if (read_own_file_name(name, lock, maker_context, pid)) {
      found f;
      if (!read_lock(dir, entry, f)) return;
      const bool ours = maker_context == contexts[0] || maker_context == contexts[1];
      goes = f.readable ? certainly_gone(f, me) : ours && (pid == me.process || process_ended(pid, unknown_value, me));
    }
    if (goes && left_by_a_run(dir, entry, of_board)) ::unlinkat(dir, entry, 0);
  });
}

}  // namespace

// ---- The lock file ------------------------------------------------------------

// Creates the lock file beside target, the board's open file (board),
// naming this run, whole or not at all, waiting at most until the deadline
// (or an interruption) for one that is there; in_the_way says whose that
// one is. locked: this run holds the locks on board.
lock_file_result take_lock_file(const directory& dir, const char* target, const board_handle& board, bool locked,
                                std::chrono::steady_clock::time_point deadline, lock_file& out,
                                turn_obstacle& in_the_way, turn_waiting& waiting) {
  out = {};
  const int fd_dir = static_cast<int>(dir.native);
  lock_file_name(target, out.name.text);
  this_run me;
  make_this_run(fd_dir, board, locked, me);
  std::memcpy(out.token, me.token.text, sizeof out.token);
  char line[lock_line_limit + 1];
  const std::size_t length = write_lock_line(me.line(), line, sizeof line);
  if (length == 0) return lock_file_result::failed;
  const std::string_view text(line, length);

  // This run's own file, written whole before it is placed.
  file_name own;
  own_file_name(out.name.text, context_of(me), me.process, me.token.view(), own.text);
  if (create_whole(fd_dir, own.text, text) != placed::done) return lock_file_result::failed;
  struct own_file {
    int dir;
    const char* name;
    ~own_file() { ::unlinkat(dir, name, 0); }
  } goes_at_end{fd_dir, own.text};

  lock_file_result result = lock_file_result::failed;
  bool readable = false, elsewhere = false;
  const poll_end end = poll_until(deadline, &waiting, [&] {
    for (;;) {
      switch (place(fd_dir, own.text, out.name.text, text)) {
        case placed::done:
          out.dir = dir.native;
          out.held = true;
          sweep(dir, out, me, own.text, board);
          result = lock_file_result::held;
          return attempt::over;
        case placed::failed:
          return attempt::over;
        case placed::taken:
          break;
      }
      found there;
      if (!read_lock(fd_dir, out.name.text, there)) continue;  // gone meanwhile
      readable = there.readable;
      elsewhere = of_another_namespace(there, me);
      const std::string_view host = readable ? there.by.host : std::string_view("");
      std::copy(host.begin(), host.end(), in_the_way.host);
      in_the_way.host[host.size()] = '\0';
      in_the_way.process = readable ? there.by.process() : 0;
      if (!certainly_gone(there, me)) return attempt::again;
      char token[lock_token_length + 1] = {};
      std::memcpy(token, there.by.token.data(), there.by.token.size());
      if (break_stale(fd_dir, out.name.text, token, own.text, me, text, 1) == next::wait) return attempt::again;
    }
  });
  switch (end) {
    case poll_end::over:
      return result;
    case poll_end::interrupted:
      return lock_file_result::interrupted;
    case poll_end::timed_out:
      break;
  }
  using kind = turn_obstacle::kind;
  in_the_way.why = !readable ? kind::lock_file_unreadable : elsewhere ? kind::lock_file_other_ns : kind::lock_file_held;
  in_the_way.name = out.name;
  return lock_file_result::timed_out;
}

void release_lock_file(lock_file& lock) {
  if (!lock.held) return;
  lock.held = false;
  const int fd_dir = static_cast<int>(lock.dir);
  found now;
  // Only this run's own: one broken and made anew by another run stays.
  if (read_lock(fd_dir, lock.name.text, now) && now.readable && now.by.token == std::string_view(lock.token))
    ::unlinkat(fd_dir, lock.name.text, 0);
}

}  // namespace kswitch::os
