// Writes a JSON document member by member, pretty-printed with two spaces,
// one member per line, taking the file's fields as they are declared: a
// signed word as a number from -32768 to 32767, the unsigned one from 0 to
// 65535, and a text as a JSON string of its characters, decoded from code
// page 437.
#pragma once

#include <cstddef>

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
  void open_object(const char* key = nullptr) { open(key, '{'); }
  void open_array(const char* key = nullptr) { open(key, '['); }
  // Ends the innermost object or array; ending the outermost ends the
  // document with a line end.
  void close();

  // One member of an object (with its key) or one item of an array (without).
  template <std::size_t N>
  void member(const char* key, const text<N>& field) {
    string(key, field.c, field.view().size());
  }
  void member(const char* key, const le_i16& word) { number(key, word.value()); }
  void member(const char* key, const le_u16& word) { number(key, word.value()); }
  void member(const char* key, int value) { number(key, value); }
  void member(const char* key, const char* ascii);  // a text of the tool's own
  template <std::size_t N>
  void item(const text<N>& field) {
    member(nullptr, field);
  }

 private:
  void open(const char* key, char bracket);
  // Starts a member on its own line: the comma after the one before, the
  // indent, the key. Makes room for the member's longest value first.
  void begin(const char* key, std::size_t longest_value);
  void string(const char* key, const char* bytes, std::size_t size);
  void number(const char* key, long value);
  // Makes room for the next bytes: where out has room for them, else in
  // scratch_, which then goes to out as far as it fits. Every put() below
  // then fits.
  void make_room(std::size_t bytes);
  void put(const char* bytes, std::size_t size);
  // Hands what was written since make_room() to out.
  void commit();

  // The longest member, its key, indent and value, fits here.
  char scratch_[1024];
  char* at_ = nullptr;  // where the next byte goes: in out's memory or in scratch_
  bool in_scratch_ = false;

  // Whether the open object or array at each depth has a member yet, and
  // the bracket that closes it. The document nests five deep at most.
  static constexpr std::size_t deepest = 8;
  bool has_member_[deepest] = {};
  char closing_[deepest] = {};
  std::size_t depth_ = 0;

  out_buffer& out_;
};

}  // namespace kswitch
