// The lock file's line, and the names of the lock file and of the files
// runs make beside it while they take it: a small file format of its own,
// which runs of every version that share a board must agree on.
//
// The line is "kswitch-lock" and then key=value fields in a fixed order,
// one blank apart, ended by a line end:
//
//   kswitch-lock host=H app-machine=A boot=B pidns=N pid=P started=S made=T token=K locked=L
//
// What each key holds, how long it may be and how it is checked is said
// once, in lock_keys below, which both the writer and the reader walk. 2.2.0 wrote the same line with the machine id
// itself (machine=M where app-machine=A stands) and without locked=; that line is still read, and told apart by its
// keys. Anything else is no line of this tool's: a key missing, repeated, reordered or unknown, a value out of its
// form, a byte more.
//
// Names, in the board's directory:
//   ".<board>.dotlock"                      the lock file
//   "<lock>.<token>", "<lock>.<token>.<token>"  break files, one per level
//   "<lock>-<context>-<pid>-<token>"        a run's own file
// where a board's name longer than kept_board_name bytes is cut there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kswitch {

// ---- The line ------------------------------------------------------------------

inline constexpr std::string_view lock_line_start = "kswitch-lock";
// Sixteen hexadecimal digits, fresh for every lock file.
inline constexpr std::size_t lock_token_length = 16;
// A machine id, and the id this tool derives from it, as 32 hexadecimal
// digits; a boot id as the system writes it (8-4-4-4-12).
inline constexpr std::size_t machine_id_length = 32;
inline constexpr std::size_t boot_id_length = 36;
// Any host name a line may carry, from any system.
inline constexpr std::size_t lock_host_limit = 255;
// What a line says where its maker could not tell (no machine id, no boot
// id, no namespace, no start time, no lock on the board's file).
inline constexpr std::string_view unknown_value = "-";

// A line as read or to be written. Every value is the field's text (a view
// into the line read, or into the writer's own storage), so that what is
// compared is exactly what was written.
struct lock_line {
  enum class form {
    current,
    of_2_2_0,  // machine= holds the machine id itself; no locked=
  };
  form shape = form::current;
  std::string_view host;     // bytes other than blanks, line ends and NUL
  std::string_view machine;  // app_machine_id()'s, or 2.2.0's machine id itself; or "-"
  std::string_view boot;     // the boot id, or "-"
  std::string_view pidns;    // the PID namespace's inode number, or "-"
  std::string_view pid;      // the process id in that namespace, 1 or more
  std::string_view started;  // when the process started, clock ticks since the boot; or "-"
  std::string_view made;     // when the line was written, seconds since the epoch
  std::string_view token;
  // "<device>:<inode>" of the board's file when the maker held every lock
  // the file system offers on it, and so on that file; "-" when it held
  // none (2.2.0's line: always "-").
  std::string_view locked = unknown_value;

  long process() const;
  long long made_at() const;
};

// ---- The keys: what each holds, how long it may be, how it is checked --------

enum class lock_value {
  text,     // any bytes but a blank, a line end and NUL
  hex,      // exactly limit lowercase hexadecimal digits
  boot_id,  // hexadecimal digits in groups of 8-4-4-4-12
  number,   // decimal digits without a sign or a leading zero, least to most
  file,     // two numbers of any size, "<device>:<inode>"
};

struct lock_key {
  std::string_view name;
  std::string_view lock_line::*holds;
  lock_value kind;
  std::size_t limit;                  // the value's bytes at most
  std::uint64_t least = 0, most = 0;  // a number's range
  bool may_be_unknown = false;        // "-" where the maker could not tell
  unsigned forms = 0;                 // the lines that hold it, a bit per lock_line::form
};

inline constexpr unsigned in_current = 1u << unsigned(lock_line::form::current);
inline constexpr unsigned in_2_2_0 = 1u << unsigned(lock_line::form::of_2_2_0);
inline constexpr unsigned in_both = in_current | in_2_2_0;

constexpr std::size_t digits_of(std::uint64_t n) { return n < 10 ? 1 : 1 + digits_of(n / 10); }
constexpr lock_key number_key(std::string_view name, std::string_view lock_line::*holds, std::uint64_t least,
                              std::uint64_t most, bool may_be_unknown) {
  return {name, holds, lock_value::number, digits_of(most), least, most, may_be_unknown, in_both};
}

inline constexpr std::uint64_t any_count = ~std::uint64_t(0);
inline constexpr std::uint64_t largest_process_id = 2147483647;    // a positive int
inline constexpr std::uint64_t latest_time = 9223372036854775807;  // seconds a 64-bit time holds

// In the order the line holds them.
inline constexpr lock_key lock_keys[] = {
    {"host", &lock_line::host, lock_value::text, lock_host_limit, 0, 0, false, in_both},
    {"machine", &lock_line::machine, lock_value::hex, machine_id_length, 0, 0, true, in_2_2_0},
    {"app-machine", &lock_line::machine, lock_value::hex, machine_id_length, 0, 0, true, in_current},
    {"boot", &lock_line::boot, lock_value::boot_id, boot_id_length, 0, 0, true, in_both},
    number_key("pidns", &lock_line::pidns, 0, any_count, true),
    number_key("pid", &lock_line::pid, 1, largest_process_id, false),
    number_key("started", &lock_line::started, 0, any_count, true),
    number_key("made", &lock_line::made, 0, latest_time, false),
    {"token", &lock_line::token, lock_value::hex, lock_token_length, 0, 0, false, in_both},
    {"locked", &lock_line::locked, lock_value::file, 2 * digits_of(any_count) + 1, 0, 0, true, in_current},
};

// The longest value a key holds, by its name.
constexpr std::size_t limit_of(std::string_view name) {
  for (const lock_key& key : lock_keys)
    if (key.name == name) return key.limit;
  return 0;
}

// The longest line of a form, with its line end.
constexpr std::size_t longest_line_of(lock_line::form shape) {
  std::size_t n = lock_line_start.size() + 1;  // the line end
  for (const lock_key& key : lock_keys)
    if ((key.forms & (1u << unsigned(shape))) != 0) n += 1 + key.name.size() + 1 + key.limit;
  return n;
}
inline constexpr std::size_t lock_line_limit = longest_line_of(lock_line::form::current) >
                                                       longest_line_of(lock_line::form::of_2_2_0)
                                                   ? longest_line_of(lock_line::form::current)
                                                   : longest_line_of(lock_line::form::of_2_2_0);

// Whether a text is a machine id (32 lowercase hexadecimal digits), and
// whether it is a boot id, as a line holds them.
bool is_machine_id(std::string_view s);
bool is_boot_id(std::string_view s);

// Writes the line in its form, with its line end, into out: its length, or
// 0 when a value is not of its key's form or the line does not fit.
std::size_t write_lock_line(const lock_line& line, char* out, std::size_t size);

// Reads a lock file's whole contents as a line of either form; the values
// are views into text. False unless it is exactly one such line.
bool read_lock_line(std::string_view text, lock_line& out);

// The id that stands for the machine in a line: the machine id (32
// hexadecimal digits) is kept to the machine, as machine-id(5) asks, and
// the line carries HMAC-SHA-256 keyed by its 16 bytes over this tool's own
// 16, cut to 16 bytes and marked as a random UUID, in 32 hexadecimal
// digits. The same on every run of one machine, and of no use to tell it
// elsewhere. False when machine_id is not one.
bool app_machine_id(std::string_view machine_id, char (&out)[machine_id_length + 1]);

// ---- The names -----------------------------------------------------------------

// Room for a name with its NUL, as in the board's directory.
inline constexpr std::size_t lock_name_capacity = 256;
inline constexpr std::string_view lock_suffix = ".dotlock";
// Where a long board name is cut in the lock file's name: where 2.2.0 cut
// it, so that runs of both versions find the one lock file.
inline constexpr std::size_t kept_board_name = 180;
// A run's own file's context: a hash of where it runs, 16 hexadecimal
// digits; its process id, as the line holds it.
inline constexpr std::size_t context_length = 16;
inline constexpr std::size_t process_id_digits = digits_of(largest_process_id);
// A break file of a break file, and no further.
inline constexpr int deepest_break = 2;

inline constexpr std::size_t longest_lock_name = 1 + kept_board_name + lock_suffix.size();
inline constexpr std::size_t break_part = 1 + lock_token_length;
inline constexpr std::size_t own_part = 1 + context_length + 1 + process_id_digits + 1 + lock_token_length;
static_assert(longest_lock_name + deepest_break * break_part < lock_name_capacity);
static_assert(longest_lock_name + own_part < lock_name_capacity);

using lock_name = char[lock_name_capacity];

// ".<board>.dotlock".
void lock_file_name(std::string_view board, lock_name& out);
// "<name>.<token>": a break file of the lock file or of a break file.
void break_file_name(std::string_view name, std::string_view token, lock_name& out);
// "<lock>-<context>-<pid>-<token>".
void own_file_name(std::string_view lock, std::uint64_t context, long pid, std::string_view token, lock_name& out);

// Whether name is lock followed by levels words ".<token>" (1 up to
// deepest_break); first_token is the first of them.
bool is_break_file_name(std::string_view name, std::string_view lock, int levels, std::string_view& first_token);
// Whether name is a run's own file beside lock, and whose.
bool read_own_file_name(std::string_view name, std::string_view lock, std::uint64_t& context, long& pid);

}  // namespace kswitch
