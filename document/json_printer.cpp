#include "json_printer.hpp"

#include <cstring>

#include "format/cp437.hpp"

namespace kswitch {

namespace {

// What one byte of a text becomes inside a JSON string: ASCII as itself, the
// quote and the backslash escaped, control characters and DEL by their short
// escape or as \u00XX (lower-case hex), and bytes from 0x80 up as the UTF-8
// of their code page 437 character. Six bytes at most.
struct json_char {
  char bytes[7];
  unsigned char size;
};
constexpr std::size_t widest_json_char = 6;

constexpr json_char json_char_of(unsigned byte) {
  json_char c{};
  const auto set = [&c](const char* s) {
    while (s[c.size] != '\0') {
      c.bytes[c.size] = s[c.size];
      ++c.size;
    }
  };
  const auto add = [&c](unsigned value) { c.bytes[c.size++] = static_cast<char>(value); };
  if (byte == '"') {
    set("\\\"");
  } else if (byte == '\\') {
    set("\\\\");
  } else if (byte == '\b') {
    set("\\b");
  } else if (byte == '\f') {
    set("\\f");
  } else if (byte == '\n') {
    set("\\n");
  } else if (byte == '\r') {
    set("\\r");
  } else if (byte == '\t') {
    set("\\t");
  } else if (byte < 0x20 || byte == 0x7F) {
    set("\\u00");
    add("0123456789abcdef"[byte >> 4]);
    add("0123456789abcdef"[byte & 0xFu]);
  } else if (byte < 0x80) {
    add(byte);
  } else {
    const unsigned u = cp437_upper_half[byte - 0x80];  // all of them below U+10000
    if (u < 0x800) {
      add(0xC0u | u >> 6);
    } else {
      add(0xE0u | u >> 12);
      add(0x80u | (u >> 6 & 0x3Fu));
    }
    add(0x80u | (u & 0x3Fu));
  }
  return c;
}

struct json_char_table {
  json_char of[256];
  constexpr json_char_table() : of() {
    for (unsigned b = 0; b < 256; ++b) of[b] = json_char_of(b);
  }
};
constexpr json_char_table json_chars;

static_assert(json_chars.of[0x01].size == widest_json_char && json_chars.of[0x7F].size == widest_json_char);
static_assert(sizeof(json_char) == 8);
static_assert(json_chars.of[0xC9].size == 3 && json_chars.of[0x80].size == 2);

}  // namespace

char* json_printer::put_nonempty_string(char* at, const char* bytes, std::size_t size) {
  *at++ = '"';
  for (std::size_t i = 0; i < size; ++i) {
    const json_char& c = json_chars.of[static_cast<unsigned char>(bytes[i])];
    std::memcpy(at, &c, sizeof c);  // eight bytes, the size among them: room was made for them
    at += c.size;
  }
  *at++ = '"';
  return at;
}

char* json_printer::put_number(char* at, std::uint64_t value) {
  char digits[20];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const auto n = std::size_t(digits + sizeof digits - first);
  std::memcpy(at, first, n);
  return at + n;
}

void json_printer::move_room(std::size_t bytes) {
  if (at_ != nullptr) commit();
  at_ = out_.has_room(bytes) ? out_.at() : nullptr;
  in_scratch_ = at_ == nullptr;
  if (in_scratch_) at_ = scratch_;
  room_end_ = in_scratch_ ? scratch_ + sizeof scratch_ : at_ + out_.room();
}

void json_printer::commit() {
  if (in_scratch_)
    out_.append(scratch_, std::size_t(at_ - scratch_));
  else
    out_.wrote_to(at_);
  at_ = nullptr;
  room_end_ = nullptr;
}

}  // namespace kswitch
