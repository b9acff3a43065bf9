#include "json_printer.hpp"

#include <cstring>

#include "format/cp437.hpp"

namespace kswitch {

namespace {

// What one byte of a text becomes inside a JSON string: ASCII as itself, the
// quote and the backslash escaped, control characters by their short escape
// or as \u00XX (lower-case hex), and bytes from 0x80 up as the UTF-8 of
// their code page 437 character. Six bytes at most.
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
  } else if (byte < 0x20) {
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

static_assert(json_chars.of[0x01].size == widest_json_char);
static_assert(json_chars.of[0xC9].size == 3 && json_chars.of[0x80].size == 2);

constexpr char indent[] = "                ";  // two blanks a level, for the deepest nesting
// The longest key and the separators around it, beside the value.
constexpr std::size_t member_frame = 64;

}  // namespace

void json_printer::open(const char* key, char bracket) {
  begin(key, 1);
  put(&bracket, 1);
  has_member_[depth_] = false;
  closing_[depth_] = bracket == '{' ? '}' : ']';
  ++depth_;
}

void json_printer::close() {
  --depth_;
  make_room(2 * depth_ + 3);
  put("\n", 1);
  put(indent, 2 * depth_);
  put(&closing_[depth_], 1);
  if (depth_ == 0) {
    put("\n", 1);
    commit();
  }
}

void json_printer::begin(const char* key, std::size_t longest_value) {
  make_room(member_frame + 2 * depth_ + longest_value);
  if (depth_ > 0) {
    if (has_member_[depth_ - 1]) put(",", 1);
    has_member_[depth_ - 1] = true;
    put("\n", 1);
    put(indent, 2 * depth_);
  }
  if (key != nullptr) {
    put("\"", 1);
    put(key, std::strlen(key));
    put("\": ", 3);
  }
}

void json_printer::member(const char* key, const char* ascii) { string(key, ascii, std::strlen(ascii)); }

void json_printer::string(const char* key, const char* bytes, std::size_t size) {
  begin(key, widest_json_char * size + 2);
  char* at = at_;
  *at++ = '"';
  for (std::size_t i = 0; i < size; ++i) {
    const json_char& c = json_chars.of[static_cast<unsigned char>(bytes[i])];
    std::memcpy(at, c.bytes, widest_json_char);  // a fixed six: a move or two, and room was made for them
    at += c.size;
  }
  *at++ = '"';
  at_ = at;
}

void json_printer::number(const char* key, long value) {
  begin(key, 6);
  char digits[8];
  char* first = digits + sizeof digits;
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  put(first, std::size_t(digits + sizeof digits - first));
}

void json_printer::make_room(std::size_t bytes) {
  if (at_ != nullptr) commit();
  at_ = out_.room_for(bytes);
  in_scratch_ = at_ == nullptr;
  if (in_scratch_) at_ = scratch_;
}

void json_printer::put(const char* bytes, std::size_t size) {
  std::memcpy(at_, bytes, size);
  at_ += size;
}

void json_printer::commit() {
  if (in_scratch_)
    out_.append(scratch_, std::size_t(at_ - scratch_));
  else
    out_.wrote_to(at_);
  at_ = nullptr;
}

}  // namespace kswitch
