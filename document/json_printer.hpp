// Writes a JSON document member by member, pretty-printed with two spaces,
// one member per line: numbers in decimal, and a text as a JSON string of
// its characters, decoded from code page 437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kswitch {

// The most bytes one byte of a text takes inside a JSON string (\u0001).
inline constexpr std::size_t widest_json_char = 6;

// Writes the bytes of a text as a JSON string, quotes included, at `at`,
// which has room for widest_json_char bytes for each and two more; returns
// where the string ends.
char* put_json_string(char* at, const char* bytes, std::size_t size);

class json_printer {
 public:
  // Into a C stream's buffer: the tool's standard output.
  explicit json_printer(std::FILE* stream) : stream_(stream) {}
  // Into memory, as vsnprintf does: capacity bytes at most, the last of them
  // a NUL; length() then says how long the whole document is.
  json_printer(char* memory, std::size_t capacity) : memory_(memory), capacity_(capacity) {}
  json_printer(const json_printer&) = delete;
  json_printer& operator=(const json_printer&) = delete;

  // An object or an array, as a member of the object around it (with its
  // key) or as an item of the array around it (without).
  void open_object(const char* key = nullptr) { open(key, '{'); }
  void open_array(const char* key = nullptr) { open(key, '['); }
  // Ends the innermost object or array; ending the outermost ends the
  // document with a line end and hands everything to the stream or memory.
  void close();

  // One member of an object (with its key) or one item of an array
  // (without): a text of code page 437 bytes, or a number.
  void string(const char* key, const char* bytes, std::size_t size);
  void string(const char* key, const char* ascii);  // a text of the tool's own
  void number(const char* key, std::int64_t value);
  void number(const char* key, std::uint64_t value);

  std::size_t length() const { return length_; }

 private:
  void open(const char* key, char bracket);
  // Starts a member on its own line: the comma after the one before, the
  // indent, the key. Makes room for the member's longest value first.
  void begin(const char* key, std::size_t longest_value);
  void digits(const char* key, std::uint64_t magnitude, bool negative);
  // Drains the chunk unless the next bytes fit behind what it holds; every
  // put() below then fits.
  void make_room(std::size_t bytes);
  void put(const char* bytes, std::size_t size);
  // Hands the chunk on: to the stream, or into memory as far as it reaches.
  void drain();

  // Members are formatted into this chunk, which goes to the stream or into
  // memory whenever the next member might not fit: a few dozen writes into
  // the stream's buffer for the whole document, none of them formatted.
  char chunk_[8192];
  std::size_t used_ = 0;

  // Whether the open object or array at each depth has a member yet, and
  // the bracket that closes it. The document nests five deep at most.
  static constexpr std::size_t deepest = 8;
  bool has_member_[deepest] = {};
  char closing_[deepest] = {};
  std::size_t depth_ = 0;

  std::FILE* stream_ = nullptr;
  char* memory_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
};

}  // namespace kswitch
