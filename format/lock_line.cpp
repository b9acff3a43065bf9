/*
 * Writes and reads the one-line lock record, derives a per-application machine id, and builds and
 * recognises the names of lock files. Writer and reader walk the same table, lock_keys, and put
 * each value through holds_form, so order, spelling and limits are decided in one place. A line
 * has one of two forms, and a key takes part when its bit for that form is set. The name readers
 * take apart by position what the name writers joined, so a change to one side needs the same
 * change to the other.
 */
#include "format/lock_line.hpp"

#include <algorithm>
#include <cstdio>

#include "format/sha256.hpp"

namespace kswitch {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

bool all_hex(std::string_view s) {
  for (const char c : s)
    if (!is_hex(c)) return false;
  return true;
}

// Digits without a sign or a leading zero, from least to most.
bool is_number(std::string_view s, std::uint64_t least, std::uint64_t most) {
  if (s.empty() || s.size() > digits_of(most) || (s.size() > 1 && s[0] == '0')) return false;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (!is_digit(c)) return false;
    const unsigned digit = unsigned(c - '0');
    // Tested before the multiplication, so that the sum cannot pass most: with most 255 and "256",
    // value is 25 at the digit 6, and 25 > (255 - 6) / 10 = 24 refuses it.
    if (value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return value >= least;
}

// Checks nothing: the digits must have passed is_number first. An empty text gives 0.
std::uint64_t value_of(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) value = value * 10 + std::uint64_t(c - '0');
  return value;
}

// Whether value is of key's form.
bool holds_form(const lock_key& key, std::string_view value) {
  if (value.empty() || value.size() > key.limit) return false;
  // Comes before the switch, since the word for an unknown value need not have the form of the
  // key's kind; the key's limit still applies to it.
  if (key.may_be_unknown && value == unknown_value) return true;
  switch (key.kind) {
    case lock_value::text:
      // The length 3 is needed to make the NUL part of the set. A space would end the field early
      // in read_form, and a newline would end the line.
      return value.find_first_of(std::string_view(" \n\0", 3)) == std::string_view::npos;
    case lock_value::hex:
      return value.size() == key.limit && all_hex(value);
    case lock_value::boot_id:
      return is_boot_id(value);
    case lock_value::number:
      return is_number(value, key.least, key.most);
    // Two numbers joined by a colon: "12:345" passes, "12:" fails on the empty second number, and
    // "1:2:3" fails because the second colon is no digit.
    case lock_value::file: {
      const std::size_t colon = value.find(':');
      return colon != std::string_view::npos && is_number(value.substr(0, colon), 0, any_count) &&
             is_number(value.substr(colon + 1), 0, any_count);
    }
  }
  return false;
}

bool in_form(const lock_key& key, lock_line::form shape) { return (key.forms & (1u << unsigned(shape))) != 0; }

// The fields after the line's start, each key of the form in its place.
bool read_form(std::string_view fields, lock_line::form shape, lock_line& out) {
  // Clears what an earlier attempt at another form left behind. After a failure out may hold the
  // fields read up to that point, so use it only on true.
  out = {};
  out.shape = shape;
  bool first = true;
  for (const lock_key& key : lock_keys) {
    if (!in_form(key, shape)) continue;
    if (!first) {
      if (fields.empty() || fields[0] != ' ') return false;
      fields.remove_prefix(1);
    }
    first = false;
    // The first comparison also proves that fields is at least as long as the name, so the second
    // substr cannot start past the end and throw.
    if (fields.substr(0, key.name.size()) != key.name || fields.substr(key.name.size(), 1) != "=") return false;
    fields.remove_prefix(key.name.size() + 1);
    const std::string_view value = fields.substr(0, fields.find(' '));
    if (!holds_form(key, value)) return false;
    out.*key.holds = value;
    fields.remove_prefix(value.size());
  }
  // Text left after the form's last key makes the line invalid.
  return fields.empty();
}

}  // namespace

bool is_machine_id(std::string_view s) { return s.size() == machine_id_length && all_hex(s); }

bool is_boot_id(std::string_view s) {
  if (s.size() != boot_id_length) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((i == 8 || i == 13 || i == 18 || i == 23) ? s[i] != '-' : !is_hex(s[i])) return false;
  return true;
}

// Meaningful for a line that was read successfully; a pid of unchecked text would give a
// meaningless number.
long lock_line::process() const { return long(value_of(pid)); }
long long lock_line::made_at() const { return static_cast<long long>(value_of(made)); }

// Returns the length written, without a NUL, or 0 when a value is not of its key's form or size is
// too small. On 0 the buffer may already hold part of a line.
std::size_t write_lock_line(const lock_line& line, char* out, std::size_t size) {
  std::size_t n = 0;
  const auto put = [&](std::string_view part) {
    // n never exceeds size, so the subtraction cannot wrap, as adding the lengths might.
    if (size - n < part.size()) return false;
    std::copy(part.begin(), part.end(), out + n);
    n += part.size();
    return true;
  };
  if (!put(lock_line_start)) return 0;
  for (const lock_key& key : lock_keys) {
    if (!in_form(key, line.shape)) continue;
    const std::string_view value = line.*key.holds;
    if (!holds_form(key, value) || !put(" ") || !put(key.name) || !put("=") || !put(value)) return 0;
  }
  return put("\n") ? n : 0;
}

bool read_lock_line(std::string_view text, lock_line& out) {
  out = {};
  // The closing newline is required, so a line cut off before its end is not taken for a whole
  // one.
  if (text.size() > lock_line_limit || text.empty() || text.back() != '\n') return false;
  text.remove_suffix(1);
  if (text.substr(0, lock_line_start.size()) != lock_line_start) return false;
  text.remove_prefix(lock_line_start.size());
  if (text.empty() || text[0] != ' ') return false;
  text.remove_prefix(1);
  // Which form a line is shows in its second key; each is read whole.
  return read_form(text, lock_line::form::current, out) || read_form(text, lock_line::form::of_2_2_0, out);
}

bool app_machine_id(std::string_view machine_id, char (&out)[machine_id_length + 1]) {
  out[0] = '\0';
  if (!is_machine_id(machine_id)) return false;
  // This tool's own id, fixed once: the same on every machine.
  static constexpr unsigned char application[16] = {0x04, 0x08, 0xa2, 0xc2, 0xdd, 0xfd, 0x8a, 0xc8,
                                                    0xec, 0xd6, 0xd4, 0x44, 0x1f, 0x1e, 0xa4, 0x76};
  unsigned char key[machine_id_length / 2];
  for (std::size_t i = 0; i < sizeof key; ++i) {
    const auto nibble = [](char c) { return unsigned(is_digit(c) ? c - '0' : c - 'a' + 10); };
    // Two hexadecimal digits make one byte: "a3" gives 10 << 4 | 3 = 0xa3.
    key[i] = static_cast<unsigned char>(nibble(machine_id[2 * i]) << 4 | nibble(machine_id[2 * i + 1]));
  }
  unsigned char mac[sha256_size];
  hmac_sha256(key, sizeof key, application, sizeof application, mac);
  // Marked as a random UUID (version 4, variant 1), as app-specific ids are.
  mac[6] = static_cast<unsigned char>((mac[6] & 0x0f) | 0x40);
  mac[8] = static_cast<unsigned char>((mac[8] & 0x3f) | 0x80);
  // Each call writes two digits and a NUL that the next call overwrites; the last NUL ends the
  // text. Only the first half of the MAC is used.
  for (std::size_t i = 0; i < machine_id_length / 2; ++i) std::snprintf(out + 2 * i, 3, "%02x", unsigned(mac[i]));
  return true;
}

// ---- The names -----------------------------------------------------------------

namespace {

// Copies part into out at n, as much as fits before the NUL.
void append(char* out, std::size_t& n, std::string_view part) {
  // n stays at most lock_name_capacity - 1, so the room left cannot wrap. What does not fit is
  // dropped without notice.
  const std::size_t take = part.size() < lock_name_capacity - 1 - n ? part.size() : lock_name_capacity - 1 - n;
  std::copy_n(part.begin(), take, out + n);
  n += take;
  out[n] = '\0';
}

}  // namespace

void lock_file_name(std::string_view board, lock_name& out) {
  std::size_t n = 0;
  append(out, n, ".");
  append(out, n, board.substr(0, kept_board_name));
  append(out, n, lock_suffix);
}

// Adds one more level to a lock's or a break's name. The cut leaves room for at most deepest_break
// - 1 levels before the new one.
void break_file_name(std::string_view name, std::string_view token, lock_name& out) {
  std::size_t n = 0;
  append(out, n, name.substr(0, longest_lock_name + (deepest_break - 1) * break_part));
  append(out, n, ".");
  append(out, n, token.substr(0, lock_token_length));
}

void own_file_name(std::string_view lock, std::uint64_t context, long pid, std::string_view token, lock_name& out) {
  char middle[own_part + 1];
  // The context is padded to 16 digits so that read_own_file_name can find it by position; the
  // process id varies in length and ends at the next dash. Context 0x1a2b and pid 412 give
  // "-0000000000001a2b-412-".
  std::snprintf(middle, sizeof middle, "-%016llx-%ld-", static_cast<unsigned long long>(context), pid);
  std::size_t n = 0;
  append(out, n, lock.substr(0, longest_lock_name));
  append(out, n, middle);
  append(out, n, token.substr(0, lock_token_length));
}

// True for the lock's name followed by exactly levels parts, each a dot and a token. first_token
// is a view into name, and may be set even when a later part fails.
bool is_break_file_name(std::string_view name, std::string_view lock, int levels, std::string_view& first_token) {
  if (levels < 1 || levels > deepest_break || name.substr(0, lock.size()) != lock) return false;
  name.remove_prefix(lock.size());
  for (int i = 0; i < levels; ++i) {
    if (name.size() < break_part || name[0] != '.' || !all_hex(name.substr(1, lock_token_length))) return false;
    if (i == 0) first_token = name.substr(1, lock_token_length);
    name.remove_prefix(break_part);
  }
  return name.empty();
}

bool read_own_file_name(std::string_view name, std::string_view lock, std::uint64_t& context, long& pid) {
  if (name.substr(0, lock.size()) != lock) return false;
  name.remove_prefix(lock.size());
  // The length is checked first, so the fixed positions read after it lie within the name.
  if (name.size() < 1 + context_length + 1 || name[0] != '-' || !all_hex(name.substr(1, context_length)) ||
      name[1 + context_length] != '-')
    return false;
  const std::string_view hex = name.substr(1, context_length);
  name.remove_prefix(1 + context_length + 1);
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !is_number(name.substr(0, dash), 1, largest_process_id) ||
      name.size() - dash - 1 != lock_token_length || !all_hex(name.substr(dash + 1)))
    return false;
  // The outputs are written only from here on, once the whole name has passed, so a refused name
  // leaves them as they were.
  context = 0;
  for (const char c : hex) context = context * 16 + std::uint64_t(is_digit(c) ? c - '0' : c - 'a' + 10);
  pid = long(value_of(name.substr(0, dash)));
  return true;
}

}  // namespace kswitch
