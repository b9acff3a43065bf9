// Writes a JSON document member by member, pretty-printed with two spaces,
// one member per line, taking the file's fields as they are declared: a
// signed word as a number from -32768 to 32767, the unsigned one from 0 to
// 65535, and a text as a JSON string of its characters, decoded from code
// page 437.
#pragma once

#include <cstddef>
#include <cstring>

#include "conversions.hpp"
#include "format/layout.hpp"
#include "out_buffer.hpp"

namespace kswitch {

class json_printer {
 public:
  // Straight into out, member by member.
  explicit json_printer(out_buffer& out) : out_(out) {}
  json_printer(const json_printer&) = delete;
  json_printer& operator=(const json_printer&) = delete;

  // An object or an array, as a member of the object around it (with its
  // key) or as an item of the array around it (without).
  template <std::size_t K>
  void open_object(const char (&key)[K]) {
    open(key, K - 1, '{');
  }
  void open_object() { open(nullptr, 0, '{'); }
  template <std::size_t K>
  void open_array(const char (&key)[K]) {
    open(key, K - 1, '[');
  }
  void open_array() { open(nullptr, 0, '['); }
  // Ends the innermost object or array; ending the outermost ends the
  // document with a line end.
  void close();

  // One member of an object (with its key) or one item of an array
  // (without). Keys are the tool's own literals, copied as blocks of the
  // size the compiler knows.
  template <std::size_t K, std::size_t N>
  void member(const char (&key)[K], const text<N>& field) {
    char* at = begin(key, K - 1, longest_string(N));
    end(put_string(at, field.c, conversions::field_length(field.c)));
  }
  template <std::size_t K>
  void member(const char (&key)[K], const le_i16& word) {
    number(key, K - 1, word.value());
  }
  template <std::size_t K>
  void member(const char (&key)[K], const le_u16& word) {
    number(key, K - 1, word.value());
  }
  template <std::size_t K>
  void member(const char (&key)[K], int value) {
    number(key, K - 1, value);
  }
  // A text of the tool's own, in ASCII.
  template <std::size_t K, std::size_t V>
  void member(const char (&key)[K], const char (&ascii)[V]) {
    char* at = begin(key, K - 1, longest_string(V - 1));
    end(put_string(at, ascii, V - 1));
  }
  template <std::size_t N>
  void item(const text<N>& field) {
    char* at = begin(nullptr, 0, longest_string(N));
    end(put_string(at, field.c, conversions::field_length(field.c)));
  }

 private:
  // The most bytes a text of n bytes becomes as a JSON string, quotes
  // included, and what its writer's copies of fixed size reach beyond.
  static constexpr std::size_t longest_string(std::size_t n) { return 6 * n + 2 + 8; }
  static constexpr std::size_t longest_number = 11;
  // The indent of the deepest nesting, two blanks a level, after a line end.
  static constexpr char line_start[] = "\n               ";
  static constexpr std::size_t deepest = (sizeof line_start - 2) / 2;

  // Starts a member on its own line: the line end, the indent, the key.
  // Makes room for the member's longest value first (and the comma after
  // it), and returns where the value goes.
  KSWITCH_INLINE char* begin(const char* key, std::size_t key_size, std::size_t longest_value) {
    make_room(key_size + longest_value + sizeof line_start + 8);
    char* at = at_;
    std::memcpy(at, line_start, sizeof line_start - 1);
    at += 1 + 2 * depth_;
    if (key != nullptr) {
      *at++ = '"';
      std::memcpy(at, key, key_size);
      at += key_size;
      std::memcpy(at, "\": ", 3);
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
  void open(const char* key, std::size_t key_size, char bracket);
  KSWITCH_INLINE void number(const char* key, std::size_t key_size, int value) {
    end(conversions::put_signed(begin(key, key_size, longest_number), conversion{'d'}, value));
  }
  // The bytes as a JSON string, with its quotes: see json_printer.cpp. Most
  // texts of most boards are empty, and take no call.
  KSWITCH_INLINE static char* put_string(char* at, const char* bytes, std::size_t size) {
    if (size != 0) return put_nonempty_string(at, bytes, size);
    std::memcpy(at, "\"\"", 2);
    return at + 2;
  }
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

KSWITCH_INLINE void json_printer::open(const char* key, std::size_t key_size, char bracket) {
  char* at = nullptr;
  if (depth_ == 0) {  // the document's own bracket starts the first line
    make_room(1);
    at = at_;
  } else {
    at = begin(key, key_size, 1);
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
