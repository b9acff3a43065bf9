// Writes a JSON document member by member, pretty-printed with two spaces,
// one member per line: numbers in decimal, and a text as a JSON string of
// its characters, decoded from code page 437. The document's members
// (members.hpp) say which key and which value each member has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "print/conversions.hpp"
#include "print/out_buffer.hpp"

namespace kswitch {

class json_printer {
 public:
  // Straight into out, member by member.
  explicit json_printer(out_buffer& out) : out_(out) {}
  json_printer(const json_printer&) = delete;
  json_printer& operator=(const json_printer&) = delete;

  // An object or an array, as a member of the object around it (with its
  // key) or as an item of the array around it (without: an empty key).
  void open_object(std::string_view key = {}) { open(key, '{'); }
  void open_array(std::string_view key = {}) { open(key, '['); }
  // Ends the innermost object or array; ending the outermost ends the
  // document with a line end.
  void close();

  // One member of an object (with its key) or one item of an array
  // (without): a text of size bytes in a field of width, or a number.
  KSWITCH_INLINE void string(std::string_view key, const char* bytes, std::size_t size, std::size_t width) {
    end(put_string(begin(key, longest_string(width)), bytes, size));
  }
  KSWITCH_INLINE void number(std::string_view key, int value) {
    end(conversions::put_signed(begin(key, longest_number), conversion{'d'}, value));
  }
  KSWITCH_INLINE void number(std::string_view key, std::uint64_t value) {
    end(put_number(begin(key, longest_number), value));
  }

  // The most bytes a text of n bytes becomes as a JSON string, quotes
  // included, and what its writer's copies of fixed size reach beyond.
  static constexpr std::size_t longest_string(std::size_t n) { return 6 * n + 2 + 8; }
  // The bytes as a JSON string, with its quotes, at `at`, which has room for
  // longest_string(size): see json_printer.cpp. Most texts of most boards
  // are empty, and take no call.
  KSWITCH_INLINE static char* put_string(char* at, const char* bytes, std::size_t size) {
    if (size != 0) return put_nonempty_string(at, bytes, size);
    at[0] = '"';
    at[1] = '"';
    return at + 2;
  }
  // A number as JSON writes it, at most longest_number bytes.
  static char* put_number(char* at, std::uint64_t value);
  static constexpr std::size_t longest_number = 20;

 private:
  // The indent of the deepest nesting, two blanks a level, after a line end.
  static constexpr char line_start[] = "\n               ";
  static constexpr std::size_t deepest = (sizeof line_start - 2) / 2;

  // Starts a member on its own line: the line end, the indent, the key.
  // Makes room for the member's longest value first (and the comma after
  // it), and returns where the value goes.
  KSWITCH_INLINE char* begin(std::string_view key, std::size_t longest_value) {
    make_room(key.size() + longest_value + sizeof line_start + 8);
    char* at = at_;
    std::memcpy(at, line_start, sizeof line_start - 1);
    at += 1 + 2 * depth_;
    if (!key.empty()) {
      *at++ = '"';
      std::memcpy(at, key.data(), key.size());
      at += key.size();
      at[0] = '"';
      at[1] = ':';
      at[2] = ' ';
      at += 3;
    }
    return at;
  }
  // Every member ends with a comma, as if another followed; close() takes
  // back the last one. No member has to know whether it is the first.
  KSWITCH_INLINE void end(char* at) {
    *at++ = ',';
    at_ = at;
  }
  void open(std::string_view key, char bracket);
  static char* put_nonempty_string(char* at, const char* bytes, std::size_t size);

  // Makes room for the next bytes at at_: in out's memory where it has room
  // for them, else in scratch_, which then goes to out as far as it fits.
  KSWITCH_INLINE void make_room(std::size_t bytes) {
    if (std::size_t(room_end_ - at_) < bytes) move_room(bytes);
  }
  void move_room(std::size_t bytes);
  // Hands what was written since the room was taken to out.
  void commit();

  // The longest member, its key, indent and value, fits here.
  char scratch_[1024];
  char* at_ = nullptr;  // where the next byte goes: in out's memory or in scratch_
  char* room_end_ = nullptr;
  bool in_scratch_ = false;

  // The bracket that closes the object or array open at each depth.
  char closing_[deepest] = {};
  std::size_t depth_ = 0;

  out_buffer& out_;
};

KSWITCH_INLINE void json_printer::open(std::string_view key, char bracket) {
  char* at = nullptr;
  if (depth_ == 0) {  // the document's own bracket starts the first line
    make_room(1);
    at = at_;
  } else {
    at = begin(key, 1);
  }
  *at++ = bracket;
  at_ = at;
  closing_[depth_++] = bracket == '{' ? '}' : ']';
}

KSWITCH_INLINE void json_printer::close() {
  // After the last member's comma, or right after the opening bracket of an
  // object or array with no member: either way in the room the last member
  // or bracket was written to.
  at_ -= at_[-1] == ',';
  --depth_;
  make_room(sizeof line_start + 2);
  char* at = at_;
  std::memcpy(at, line_start, sizeof line_start - 1);
  at += 1 + 2 * depth_;
  *at++ = closing_[depth_];
  if (depth_ == 0) {
    *at++ = '\n';
    at_ = at;
    commit();
  } else {
    end(at);  // the object or array is a member of the one around it
  }
}

}  // namespace kswitch
