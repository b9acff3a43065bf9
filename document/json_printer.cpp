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
static_assert(json_chars.of[0xC9].size == 3 && json_chars.of[0x80].size == 2);

constexpr char indent[] = "                ";  // two blanks a level, for the deepest nesting
// The longest key and the separators around it, beside the value.
constexpr std::size_t member_frame = 64;

}  // namespace

char* put_json_string(char* at, const char* bytes, std::size_t size) {
  *at++ = '"';
  for (std::size_t i = 0; i < size; ++i) {
    const json_char& c = json_chars.of[static_cast<unsigned char>(bytes[i])];
    std::memcpy(at, c.bytes, widest_json_char);  // a fixed six: a move or two, and room was made for them
    at += c.size;
  }
  *at++ = '"';
  return at;
}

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
    drain();
    if (memory_ != nullptr && capacity_ > 0) memory_[length_ < capacity_ ? length_ : capacity_ - 1] = '\0';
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

void json_printer::string(const char* key, const char* ascii) { string(key, ascii, std::strlen(ascii)); }

void json_printer::string(const char* key, const char* bytes, std::size_t size) {
  begin(key, widest_json_char * size + 2);
  used_ = std::size_t(put_json_string(chunk_ + used_, bytes, size) - chunk_);
}

void json_printer::number(const char* key, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  digits(key, value < 0 ? 0u - bits : bits, value < 0);
}

void json_printer::number(const char* key, std::uint64_t value) { digits(key, value, false); }

void json_printer::digits(const char* key, std::uint64_t magnitude, bool negative) {
  char text[24];
  begin(key, sizeof text);
  char* first = text + sizeof text;
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--first = '-';
  put(first, std::size_t(text + sizeof text - first));
}

void json_printer::make_room(std::size_t bytes) {
  if (used_ + bytes > sizeof chunk_) drain();
}

void json_printer::put(const char* bytes, std::size_t size) {
  std::memcpy(chunk_ + used_, bytes, size);
  used_ += size;
}

void json_printer::drain() {
  if (stream_ != nullptr) {
    std::fwrite(chunk_, 1, used_, stream_);  // write errors stay on the stream, for its owner
  } else if (length_ + 1 < capacity_) {
    const std::size_t room = capacity_ - 1 - length_;
    std::memcpy(memory_ + length_, chunk_, used_ < room ? used_ : room);
  }
  length_ += used_;
  used_ = 0;
}

}  // namespace kswitch
