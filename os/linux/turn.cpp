// The turn on Linux: the locks on the board's open file, and the lock file
// beside it, which is the turn of the exchanges on file systems that refuse
// every lock on an open file, and what keeps the exchanges that do lock the
// file out of their way (every exchange takes it, those with a lock once
// they have it).
//
// ".<board>.dotlock" holds one line,
//
//   kswitch-lock host=H machine=M boot=B pidns=N pid=P started=S made=T token=K
//
// H is the host name (the machine id where the host has none that is one
// word of printable characters), M the machine id, B the boot id, N the PID
// namespace (its inode), P the process id there, S when that process
// started (clock ticks since the boot), T when the line was written
// (seconds since the epoch) and K sixteen hexadecimal digits, fresh for
// every lock file, which tell one lock file from the next under the same
// name. M, B, N and S are "-" where the system does not tell them.
//
// The lock file appears whole or not at all: the line goes into a file of
// the run's own first, "<lock>-<context>-<pid>-<token>" (the context a
// hash of H, M, B and N, so that even an empty one tells its maker), which
// is then linked to the lock file's name: only one run can do that.
//
// Its maker is certainly gone when the lock file names this host, machine,
// boot and PID namespace, and the process there has ended (a zombie has
// ended; so has a process of that id that started at another time); or
// when it names this host and machine and another boot, and both the time
// it says and its file's time are before this boot started. Anything else
// (no boot id, another namespace, another machine of the same name, a line
// this tool cannot read) may be another host's: waited for, and then named
// to the operator.
//
// A stale lock file is broken by one run only: the one that first links its
// own file to the break file "<lock>.<token>", and which then removes the
// lock file only if it still holds that token. A break file whose maker is
// certainly gone is taken over the same way one level down
// ("<lock>.<token>.<token>"). Once a run holds the lock file, every break
// file of another token is of a lock file that is gone for good and goes,
// and so does every run's own file whose maker is certainly gone.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/ascii_case.hpp"
#include "os/file.hpp"
#include "os/linux/descriptors.hpp"

namespace kswitch::os {

namespace {

constexpr std::size_t token_length = 16;
constexpr std::size_t machine_length = 32;
constexpr std::size_t boot_length = 36;
// Room in a name for the board's part: the longest ending after it is a
// run's own file's, ".dotlock" and "-", 16 digits, "-", 10, "-", 16.
constexpr std::size_t kept_name = 180;
// A break file of a break file, and no further.
constexpr int deepest_break = 2;
constexpr std::string_view unknown = "-";
constexpr std::string_view line_start = "kswitch-lock ";

// Who made a lock file, or this run, as the line says it.
struct maker {
  char host[name_capacity] = {};
  char machine[machine_length + 1] = {};
  char boot[boot_length + 1] = {};
  char pidns[21] = {};
  long pid = 0;
  char started[21] = {};
  long long made = 0;
  char token[token_length + 1] = {};
};

// ---- What this run is --------------------------------------------------------

// Up to size - 1 bytes of a small file of the system's, NUL-ended.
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
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_word_byte(char c) { return c > ' ' && c < 0x7f; }

bool is_machine_id(std::string_view s) { return s.size() == machine_length && all_of(s, is_hex); }
bool is_boot_id(std::string_view s) {
  if (s.size() != boot_length) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((i == 8 || i == 13 || i == 18 || i == 23) ? s[i] != '-' : !is_hex(s[i])) return false;
  return true;
}

// A word from a system file, when it has the form ok() asks for, else "-".
template <std::size_t N>
void system_word(const char* path, std::size_t length, bool (*ok)(std::string_view), char (&out)[N]) {
  char text[64];
  read_system_file(path, text, sizeof text);
  const std::string_view word(text, std::strcspn(text, "\n"));
  const std::string_view chosen = word.size() == length && ok(word) ? word : unknown;
  std::memcpy(out, chosen.data(), chosen.size());
  out[chosen.size()] = '\0';
}

// The number in a link's target such as "pid:[4026531836]", else "-".
template <std::size_t N>
void namespace_of(const char* path, char (&out)[N]) {
  char target[64] = {};
  const ssize_t n = ::readlink(path, target, sizeof target - 1);
  std::string_view text(target, n > 0 ? std::size_t(n) : 0);
  const std::string_view head = "pid:[";
  std::string_view digits = unknown;
  if (text.size() > head.size() + 1 && text.substr(0, head.size()) == head && text.back() == ']') {
    text = text.substr(head.size(), text.size() - head.size() - 1);
    if (text.size() < N && all_of(text, is_digit)) digits = text;
  }
  std::memcpy(out, digits.data(), digits.size());
  out[digits.size()] = '\0';
}

// Whether /proc shows this run's own PID namespace, so that a process id
// of this namespace names the same process there.
bool proc_is_ours() {
  char self[32] = {};
  const ssize_t n = ::readlink("/proc/self", self, sizeof self - 1);
  char mine[32];
  std::snprintf(mine, sizeof mine, "%ld", long(::getpid()));
  return n > 0 && std::strcmp(self, mine) == 0;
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

void copy_word(std::string_view word, char* out, std::size_t size) {
  const std::size_t n = word.size() < size - 1 ? word.size() : size - 1;
  std::memcpy(out, word.data(), n);
  out[n] = '\0';
}

void new_token(char* out) {
  std::uint64_t raw = random_bits();
  std::snprintf(out, token_length + 1, "%016llx", static_cast<unsigned long long>(raw));
}

maker this_run() {
  maker me;
  system_word("/etc/machine-id", machine_length, is_machine_id, me.machine);
  if (std::string_view(me.machine) == unknown)
    system_word("/var/lib/dbus/machine-id", machine_length, is_machine_id, me.machine);
  system_word("/proc/sys/kernel/random/boot_id", boot_length, is_boot_id, me.boot);
  namespace_of("/proc/self/ns/pid", me.pidns);
  me.pid = long(::getpid());
  copy_word(unknown, me.started, sizeof me.started);
  if (proc_is_ours()) {
    char line[1024];
    char state = '?';
    std::string_view started;
    if (process_facts(me.pid, state, started, line) && started.size() < sizeof me.started && all_of(started, is_digit))
      copy_word(started, me.started, sizeof me.started);
  }
  // A host name must be one word that a terminal shows as it is; an empty
  // one, or one with a blank or any other byte, is replaced by what still
  // tells the machine.
  char host[name_capacity] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const std::string_view name(host);
  copy_word(!name.empty() && all_of(name, is_word_byte) ? name : std::string_view(me.machine), me.host, sizeof me.host);
  me.made = static_cast<long long>(::time(nullptr));
  new_token(me.token);
  return me;
}

// FNV-1a over what tells where a process runs: the same for every run of
// one host, machine, boot and PID namespace.
std::uint64_t context_of(const maker& m) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char* part : {m.host, m.machine, m.boot, m.pidns}) {
    for (const char* c = part; *c != '\0'; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
    h = (h ^ '\n') * 1099511628211ull;
  }
  return h;
}

// ---- Reading a lock file, strictly --------------------------------------------

// Digits without a sign or a leading zero, at most max.
bool parse_number(std::string_view s, unsigned long long max, unsigned long long& out) {
  if (s.empty() || s.size() > 20 || !all_of(s, is_digit) || (s.size() > 1 && s[0] == '0')) return false;
  unsigned long long value = 0;
  for (const char c : s) {
    const unsigned digit = unsigned(c - '0');
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

bool known_or(std::string_view s, bool (*ok)(std::string_view)) { return s == unknown || ok(s); }
bool is_count(std::string_view s) {
  unsigned long long ignored;
  return parse_number(s, ~0ull, ignored);
}

// The line a lock file holds, with its end of line: every field in its
// place, each of its form, nothing else. False otherwise.
bool parse_line(std::string_view text, maker& out) {
  if (text.empty() || text.back() != '\n' || text.find('\0') != std::string_view::npos) return false;
  text.remove_suffix(1);
  if (text.find('\n') != std::string_view::npos || text.substr(0, line_start.size()) != line_start) return false;
  text.remove_prefix(line_start.size());
  const std::string_view keys[] = {"host", "machine", "boot", "pidns", "pid", "started", "made", "token"};
  std::string_view values[8];
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t end = text.find(' ');
    const std::string_view field = text.substr(0, end);
    if (field.size() <= keys[i].size() + 1 || field.substr(0, keys[i].size()) != keys[i] ||
        field[keys[i].size()] != '=')
      return false;
    values[i] = field.substr(keys[i].size() + 1);
    if ((end == std::string_view::npos) != (i == 7)) return false;
    if (i < 7) text.remove_prefix(end + 1);
  }
  unsigned long long pid = 0, made = 0;
  if (values[0].size() >= sizeof out.host || !known_or(values[1], is_machine_id) || !known_or(values[2], is_boot_id) ||
      !known_or(values[3], is_count) || values[3].size() >= sizeof out.pidns ||
      !parse_number(values[4], INT_MAX, pid) || pid == 0 || !known_or(values[5], is_count) ||
      values[5].size() >= sizeof out.started || !parse_number(values[6], LLONG_MAX, made) ||
      values[7].size() != token_length || !all_of(values[7], is_hex))
    return false;
  copy_word(values[0], out.host, sizeof out.host);
  copy_word(values[1], out.machine, sizeof out.machine);
  copy_word(values[2], out.boot, sizeof out.boot);
  copy_word(values[3], out.pidns, sizeof out.pidns);
  out.pid = long(pid);
  copy_word(values[5], out.started, sizeof out.started);
  out.made = static_cast<long long>(made);
  copy_word(values[7], out.token, sizeof out.token);
  return true;
}

// What a lock file (or a break file, or a run's own file) under name says.
struct found {
  bool readable = false;
  maker by;
  long long time = 0;  // its file's last change of contents, seconds since the epoch
};

// False when there is nothing under the name.
bool read_lock(int dir, const char* name, found& out) {
  out = {};
  const int fd = off_standard(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) return errno != ENOENT;
  struct stat st {};
  char text[name_capacity + 256];
  std::size_t n = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.time = static_cast<long long>(st.st_mtim.tv_sec);
    // Up to its end, however the file system hands it out; one longer than
    // any line is no lock file of this tool's.
    for (;;) {
      const ssize_t got = ::read(fd, text + n, sizeof text - n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      n += std::size_t(got);
      if (n == sizeof text) break;
    }
    out.readable = n < sizeof text && parse_line(std::string_view(text, n), out.by);
  }
  ::close(fd);
  return true;
}

// ---- Whether a maker is certainly gone --------------------------------------

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
bool known(const char* s) { return std::string_view(s) != unknown; }

// When this boot started, in seconds since the epoch, rounded down.
long long boot_started() {
  timespec now{}, up{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ::clock_gettime(CLOCK_BOOTTIME, &up);
  return static_cast<long long>(now.tv_sec) - static_cast<long long>(up.tv_sec) - 1;
}

// Whether the process of this namespace that pid and started name has
// ended; false when that cannot be told.
bool process_ended(long pid, const char* started) {
  if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
  // Only /proc tells a zombie, or a process of the same id started since:
  // and only one that shows this namespace.
  if (!proc_is_ours()) return false;
  char line[1024];
  char state = '?';
  std::string_view now;
  if (!process_facts(pid, state, now, line)) return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
  return state == 'Z' || state == 'X' || state == 'x' || (known(started) && now != started);
}

bool certainly_gone(const found& f, const maker& me) {
  const maker& by = f.by;
  if (!f.readable || !same(by.host, me.host) || !known(me.machine) || !same(by.machine, me.machine) ||
      !known(me.boot) || !known(by.boot))
    return false;
  if (!same(by.boot, me.boot)) {
    // Another boot of this machine; or another machine made from the same
    // image, which is running now: only what was made before this boot
    // started, by both clocks, is certainly of an earlier one.
    const long long started = boot_started();
    return by.made + 2 <= started && f.time + 2 <= started;
  }
  if (!known(me.pidns) || !same(by.pidns, me.pidns)) return false;
  // An earlier process with this run's id, which is this one now: this run
  // has made no lock file yet.
  if (by.pid == me.pid) return true;
  return process_ended(by.pid, by.started);
}

// ---- Placing a file whole -------------------------------------------------------

// ".<target>.dotlock", the target's name cut short where it is very long.
void lock_name_of(const char* target, file_name& out) {
  std::snprintf(out.text, sizeof out.text, ".%.*s.dotlock", int(kept_name), target);
}

// "<name>.<token>": a break file of the lock file, or of a break file.
void break_name_of(const char* name, const char* token, file_name& out) {
  std::snprintf(out.text, sizeof out.text, "%.*s.%.*s", int(kept_name + 9 + 17), name, int(token_length), token);
}

// "<lock>-<context>-<pid>-<token>": this run's own file.
void own_name_of(const file_name& lock, const maker& me, file_name& out) {
  std::snprintf(out.text, sizeof out.text, "%.*s-%016llx-%ld-%.*s", int(kept_name + 9), lock.text,
                static_cast<unsigned long long>(context_of(me)), me.pid, int(token_length), me.token);
}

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

// Links this run's own file (own) to name, which only one run can do; a
// file system without links gets the line in a file created exclusively
// instead, which only a kill that cannot be held could leave empty.
placed place(int dir, const char* own, const char* name, std::string_view line) {
  if (::linkat(dir, own, dir, name, 0) == 0) return placed::done;
  const int why = errno;
  if (why == EEXIST) {
    // A network file system may answer a link it made, and then retried,
    // with EEXIST: then the run's own file has two names.
    struct stat st {};
    return ::fstatat(dir, own, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_nlink == 2 ? placed::done : placed::taken;
  }
  if (why != EPERM && why != EOPNOTSUPP && why != ENOSYS) return placed::failed;
  return create_whole(dir, name, line);
}

enum class next { again, wait };

// Removes the file under name that held token, whose maker is certainly
// gone, if no other run is removing it and it is still that one.
next break_stale(int dir, const char* name, const char* token, const char* own, const maker& me, std::string_view line,
                 int depth) {
  file_name guard;
  break_name_of(name, token, guard);
  switch (place(dir, own, guard.text, line)) {
    case placed::done: {
      found now;
      bool gone = true;
      if (read_lock(dir, name, now) && now.readable && same(now.by.token, token))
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
  if (depth < deepest_break && certainly_gone(other, me))
    return break_stale(dir, guard.text, other.by.token, own, me, line, depth + 1);
  return next::wait;
}

// ---- What earlier runs left ---------------------------------------------------------

// Whether name is base followed by count words ".<token>".
bool is_break_name(std::string_view name, std::string_view base, int count) {
  if (name.substr(0, base.size()) != base) return false;
  name.remove_prefix(base.size());
  for (int i = 0; i < count; ++i) {
    if (name.size() < 1 + token_length || name[0] != '.' || !all_of(name.substr(1, token_length), is_hex)) return false;
    name.remove_prefix(1 + token_length);
  }
  return name.empty();
}

// Whether name is a run's own file beside lock: its context, process id
// and token.
bool parse_own_name(std::string_view name, std::string_view lock, std::uint64_t& context, long& pid) {
  if (name.substr(0, lock.size()) != lock) return false;
  name.remove_prefix(lock.size());
  if (name.size() < 1 + 16 + 1 || name[0] != '-' || !all_of(name.substr(1, 16), is_hex) || name[17] != '-')
    return false;
  const std::string_view hex = name.substr(1, 16);
  name.remove_prefix(18);
  const std::size_t dash = name.find('-');
  unsigned long long number = 0;
  if (dash == std::string_view::npos || !parse_number(name.substr(0, dash), INT_MAX, number) || number == 0 ||
      name.size() - dash - 1 != token_length || !all_of(name.substr(dash + 1), is_hex))
    return false;
  context = 0;
  for (const char c : hex) context = context * 16 + std::uint64_t(is_digit(c) ? c - '0' : c - 'a' + 10);
  pid = long(number);
  return true;
}

bool is_regular(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Called with the lock file held: break files of other tokens are of lock
// files gone for good; a run's own file goes once its maker is certainly
// gone, by what it says or, when it is empty (its maker killed before it
// wrote), by its name.
void sweep(const directory& listed, const lock_file& held, const maker& me, const char* own) {
  const int dir = static_cast<int>(listed.native);
  const std::string_view lock = held.name.text;
  for_each_entry(listed, [&](const char* entry) {
    const std::string_view name = entry;
    if (name.size() <= lock.size() || name.substr(0, lock.size()) != lock || same(entry, own)) return;
    std::uint64_t maker_context = 0;
    long pid = 0;
    bool goes = false;
    if (is_break_name(name, lock, 1) || is_break_name(name, lock, 2)) {
      goes = name.substr(lock.size() + 1, token_length) != held.token;
    } else if (parse_own_name(name, lock, maker_context, pid)) {
      found f;
      if (!read_lock(dir, entry, f)) return;
      goes = f.readable ? certainly_gone(f, me)
                        : maker_context == context_of(me) && (pid == me.pid || process_ended(pid, "-"));
    }
    if (goes && is_regular(dir, entry)) ::unlinkat(dir, entry, 0);
  });
}

}  // namespace

// ---- The locks on the board's open file ------------------------------------

namespace {

// One pause of 20 ms in a wait for the turn, told to the wait first.
void pause_in_wait(turn_waiting& waiting, std::chrono::steady_clock::time_point deadline) {
  waiting.pausing(deadline);
  const timespec pause{0, 20L * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
}

enum class try_result { had, busy, unsupported, failed };

try_result lock_kind(int result) {
  if (result == 0) return try_result::had;
  if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return try_result::unsupported;
  if (errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK) return try_result::busy;
  return try_result::failed;
}

// An open-file-description lock belongs to this open file, not to the
// process, and goes with its last descriptor.
try_result try_record_lock(int fd, short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  int result;
  do result = ::fcntl(fd, F_OFD_SETLK, &whole);
  while (result != 0 && errno == EINTR);
  return lock_kind(result);
}

try_result try_flock(int fd) {
  int result;
  do result = ::flock(fd, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  return lock_kind(result);
}

enum class lock_result { locked, unsupported, timed_out, interrupted, failed };

// Both an open-file-description lock (fcntl) and flock() on the board's
// open file, not on the process, so that a program locking either way is
// waited for; where the file system offers only one of them, that one
// (unsupported only when it offers neither, as some network file systems
// do). Both go when the descriptor is closed.
lock_result lock_exclusive(const board_handle& file, std::chrono::steady_clock::time_point deadline,
                           turn_waiting& waiting) {
  // The record lock first, flock() only once it is had: every run of this
  // tool takes them in that order, so two runs never each hold one and
  // wait for the other. Both belong to the one open file, so they never
  // conflict with each other, not even where a network file system makes
  // flock() a record lock on the server (the owner is the open file for
  // both). Tried again every 20 ms rather than waited for, so that the
  // deadline needs no timer or signal.
  const int fd = static_cast<int>(file.native);
  for (;;) {
    const try_result record = try_record_lock(fd, F_WRLCK);
    if (record == try_result::failed) return lock_result::failed;
    if (record != try_result::busy) {
      const try_result whole = try_flock(fd);
      if (whole == try_result::failed) return lock_result::failed;
      if (whole == try_result::had || (whole == try_result::unsupported && record == try_result::had))
        return lock_result::locked;
      if (whole == try_result::unsupported) return lock_result::unsupported;
      // Another program holds flock(): let go of the record lock while
      // waiting for it, so that one locking the other way round is not
      // kept waiting in turn.
      if (record == try_result::had) try_record_lock(fd, F_UNLCK);
    }
    if (interruption_pending()) return lock_result::interrupted;
    if (std::chrono::steady_clock::now() >= deadline) return lock_result::timed_out;
    pause_in_wait(waiting, deadline);
  }
}

// ---- The lock file ------------------------------------------------------------

enum class lock_file_result { held, timed_out, interrupted, failed };

// Creates the lock file beside target, naming this run, whole or not at
// all, waiting at most until the deadline (or an interruption) for one
// that is there; in_the_way says whose that one is.
lock_file_result take_lock_file(const directory& dir, const char* target,
                                std::chrono::steady_clock::time_point deadline, lock_file& out,
                                turn_obstacle& in_the_way, turn_waiting& waiting) {
  out = {};
  const int fd_dir = static_cast<int>(dir.native);
  lock_name_of(target, out.name);
  bool readable = false;
  const maker me = this_run();
  std::memcpy(out.token, me.token, sizeof out.token);
  char line[name_capacity + 256];
  const int length = std::snprintf(line, sizeof line,
                                   "kswitch-lock host=%s machine=%s boot=%s pidns=%s pid=%ld started=%s made=%lld "
                                   "token=%s\n",
                                   me.host, me.machine, me.boot, me.pidns, me.pid, me.started, me.made, me.token);
  if (length <= 0 || std::size_t(length) >= sizeof line) return lock_file_result::failed;
  const std::string_view text(line, std::size_t(length));

  // This run's own file, written whole before it is linked into place.
  file_name own;
  own_name_of(out.name, me, own);
  if (create_whole(fd_dir, own.text, text) != placed::done) return lock_file_result::failed;
  struct own_file {
    int dir;
    const char* name;
    ~own_file() { ::unlinkat(dir, name, 0); }
  } goes_at_end{fd_dir, own.text};

  for (;;) {
    switch (place(fd_dir, own.text, out.name.text, text)) {
      case placed::done:
        out.dir = dir.native;
        out.held = true;
        sweep(dir, out, me, own.text);
        return lock_file_result::held;
      case placed::failed:
        return lock_file_result::failed;
      case placed::taken:
        break;
    }
    found there;
    if (!read_lock(fd_dir, out.name.text, there)) continue;  // gone meanwhile
    readable = there.readable;
    std::memcpy(in_the_way.host, there.by.host, sizeof in_the_way.host);
    in_the_way.process = there.by.pid;
    if (certainly_gone(there, me) &&
        break_stale(fd_dir, out.name.text, there.by.token, own.text, me, text, 1) == next::again)
      continue;
    if (interruption_pending()) return lock_file_result::interrupted;
    if (std::chrono::steady_clock::now() >= deadline) {
      in_the_way.why = readable ? turn_obstacle::kind::lock_file_held : turn_obstacle::kind::lock_file_unreadable;
      in_the_way.name = out.name;
      return lock_file_result::timed_out;
    }
    pause_in_wait(waiting, deadline);
  }
}

// ---- The lock file both systems lock -----------------------------------------
//
// The Windows build takes its turn by an exclusive lock on the first byte
// of "<board>.lck" beside the board (os/windows/turn.cpp), and wine and file
// servers make that a record lock on the host's file. Every exchange here
// takes a record lock on that byte too, before all its other locks, so that
// Linux and Windows exchanges of one board wait for each other rather than
// both saving and one being refused. The Windows build waits for nothing
// else of this system's, so no exchange of either can hold what the other
// waits for while it waits in turn.
//
// Made where absent as the Windows build makes it: the same name, never
// removed (another run may have it open to wait on), and as open to every
// user as the board (the board's owner and group where this user may give
// them, its permission bits but execute), so that whoever may write the
// board takes the turn. A user who may only read it locks it for reading,
// which still keeps the other system's writers out. A link, a directory, a
// device, any other file of more than one name (the board's own among
// them, whose lock this run holds), is never followed or used: the
// exchange is refused, naming it.

enum class turn_file_result { held, unsupported, timed_out, interrupted, unusable, failed };

// ".lck" after the board's name as its directory has it, which is the name
// the Windows build looks up. False for a file of another name (the target
// of a link), which no Windows run finds, since it looks kirwel.dat up and
// never follows a link: its directory gets no lock file of this kind.
bool turn_file_name_of(const char* board, file_name& out) {
  if (!equal_ignoring_ascii_case(board, "kirwel.dat")) return false;
  std::snprintf(out.text, sizeof out.text, "%s.lck", board);
  return true;
}

bool is_lone_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

enum class opened_turn_file { opened, shut, unusable, failed };

// Opens the lock file, for reading and writing where this user may, else
// for reading; creates it when nothing is there.
opened_turn_file open_turn_file(int dir, const char* name, const board_handle& board, int& out, bool& read_only) {
  out = -1;
  for (int round = 0; round < 4; ++round) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return opened_turn_file::failed;
      const int made =
          off_standard(::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
      if (made < 0) {
        if (errno == EEXIST) continue;  // made by another run meanwhile
        return opened_turn_file::failed;
      }
      struct stat of_board {
      }, as_made{};
      if (::fstat(static_cast<int>(board.native), &of_board) == 0 && ::fstat(made, &as_made) == 0) {
        // What this user may not give it, it goes without: the bits still
        // let the board's group in where the group could be kept.
        if ((as_made.st_uid != of_board.st_uid || as_made.st_gid != of_board.st_gid) &&
            ::fchown(made, of_board.st_uid, of_board.st_gid) != 0)
          (void)!::fchown(made, uid_t(-1), of_board.st_gid);
        if ((as_made.st_mode & 07777) != (of_board.st_mode & 0666)) (void)!::fchmod(made, of_board.st_mode & 0666);
      }
      out = made;
      read_only = false;
      return opened_turn_file::opened;
    }
    // Never opened unless it is a plain file of one name: opening a device
    // may do anything.
    if (!is_lone_file(st)) return opened_turn_file::unusable;
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    read_only = false;
    int fd = off_standard(::openat(dir, name, O_RDWR | flags));
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      read_only = true;
      fd = off_standard(::openat(dir, name, O_RDONLY | flags));
    }
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed meanwhile, by hand
      if (errno == EACCES || errno == EPERM) return opened_turn_file::shut;
      return errno == ELOOP || errno == EISDIR || errno == ENXIO ? opened_turn_file::unusable
                                                                 : opened_turn_file::failed;
    }
    // What was looked at may have been swapped before the open.
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !is_lone_file(now)) {
      ::close(fd);
      return opened_turn_file::unusable;
    }
    out = fd;
    return opened_turn_file::opened;
  }
  return opened_turn_file::failed;
}

// Takes the lock on the lock file's first byte, waiting at most until the
// deadline (or an interruption) for another exchange of either system.
turn_file_result take_turn_file(const board_handle& board, const directory& dir, const char* board_name,
                                std::chrono::steady_clock::time_point deadline, native_handle& out,
                                turn_obstacle& in_the_way, turn_waiting& waiting) {
  out = no_handle;
  file_name name;
  if (!turn_file_name_of(board_name, name)) return turn_file_result::unsupported;
  const auto refused = [&](turn_obstacle::kind why, turn_file_result result) {
    in_the_way.why = why;
    in_the_way.name = name;
    return result;
  };
  const int fd_dir = static_cast<int>(dir.native);
  int fd = -1;
  bool read_only = false;
  for (;;) {
    turn_obstacle::kind stood = turn_obstacle::kind::turn_file_shut;
    if (fd < 0) {
      switch (open_turn_file(fd_dir, name.text, board, fd, read_only)) {
        case opened_turn_file::opened:
        case opened_turn_file::shut:
          break;
        case opened_turn_file::unusable:
          return refused(turn_obstacle::kind::turn_file_unusable, turn_file_result::unusable);
        case opened_turn_file::failed:
          return turn_file_result::failed;
      }
    }
    if (fd >= 0) {
      struct flock first {};
      first.l_type = read_only ? F_RDLCK : F_WRLCK;
      first.l_whence = SEEK_SET;
      first.l_start = 0;
      first.l_len = 1;
      int result;
      do result = ::fcntl(fd, F_OFD_SETLK, &first);
      while (result != 0 && errno == EINTR);
      switch (lock_kind(result)) {
        case try_result::had:
          out = fd;
          return turn_file_result::held;
        case try_result::busy:
          stood = turn_obstacle::kind::turn_file_locked;
          break;
        case try_result::unsupported:
          // A file system that locks nothing shares no turn with the
          // other system's exchanges this way; the lock file of this one
          // still keeps them apart from this system's.
          ::close(fd);
          return turn_file_result::unsupported;
        case try_result::failed: {
          const int why = errno;
          ::close(fd);
          errno = why;
          return turn_file_result::failed;
        }
      }
    }
    if (interruption_pending() || std::chrono::steady_clock::now() >= deadline) {
      if (fd >= 0) ::close(fd);
      if (interruption_pending()) return turn_file_result::interrupted;
      return refused(stood, turn_file_result::timed_out);
    }
    pause_in_wait(waiting, deadline);
  }
}

}  // namespace

// ---- The turn -------------------------------------------------------------------

turn_result take_turn(board_handle& file, const directory& dir, const char* name,
                      std::chrono::steady_clock::time_point deadline, held_turn& held, turn_obstacle& in_the_way,
                      turn_waiting& waiting) {
  held = {};
  in_the_way = {};
  // A lock file that could never be removed again is not made at all: the
  // save would be refused there anyway.
  if (!may_create_in(dir)) return turn_result::failed;
  switch (take_turn_file(file, dir, name, deadline, held.turn_file, in_the_way, waiting)) {
    case turn_file_result::held:
    case turn_file_result::unsupported:
      break;
    case turn_file_result::timed_out:
      return turn_result::timed_out;
    case turn_file_result::interrupted:
      return turn_result::interrupted;
    case turn_file_result::unusable:
    case turn_file_result::failed:
      return turn_result::failed;
  }
  // From here on, a turn not had lets go of the lock file's lock again.
  struct keep_or_release {
    held_turn& held;
    bool kept = false;
    ~keep_or_release() {
      if (!kept) release_turn(held);
    }
  } turn_file{held};
  switch (lock_exclusive(file, deadline, waiting)) {
    case lock_result::locked:
    case lock_result::unsupported:
      // With the locks, exchanges on other machines may still get none on
      // the same file (a server that exports it while its clients cannot
      // lock); without them, exchanges take turns through the lock file
      // alone. Every exchange takes it.
      break;
    case lock_result::timed_out:
      return turn_result::timed_out;
    case lock_result::interrupted:
      return turn_result::interrupted;
    case lock_result::failed:
      return turn_result::failed;
  }
  switch (take_lock_file(dir, name, deadline, held.beside, in_the_way, waiting)) {
    case lock_file_result::held:
      turn_file.kept = true;
      return turn_result::held;
    case lock_file_result::timed_out:
      return turn_result::timed_out;
    case lock_file_result::interrupted:
      return turn_result::interrupted;
    case lock_file_result::failed:
      break;
  }
  return turn_result::failed;
}

void release_turn(held_turn& held) {
  // The lock file this system keeps goes first, while the lock that both
  // systems take still keeps every other exchange out.
  lock_file& lock = held.beside;
  if (lock.held) {
    lock.held = false;
    const int fd_dir = static_cast<int>(lock.dir);
    found now;
    // Only this run's own: one broken and made anew by another run stays.
    if (read_lock(fd_dir, lock.name.text, now) && now.readable && same(now.by.token, lock.token))
      ::unlinkat(fd_dir, lock.name.text, 0);
  }
  if (held.turn_file != no_handle) {
    ::close(static_cast<int>(held.turn_file));
    held.turn_file = no_handle;
  }
}

}  // namespace kswitch::os
