// Hands report lines to the C formatter, taking the file's fields as they are
// declared: a signed word prints as int, the unsigned one as unsigned, and a
// text as a NUL-ended copy of its characters.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/layout.hpp"

namespace kswitch {

class printer {
 public:
  // Formats straight into a C stream's buffer: the tool's standard output.
  explicit printer(std::FILE* stream) : stream_(stream) {}
  // Formats into memory, as vsnprintf does: capacity bytes at most, the
  // last of them a NUL; length() then says how long the whole text is.
  printer(char* memory, std::size_t capacity) : memory_(memory), capacity_(capacity) {}

  // One row of the report: the format string exactly as the report's row
  // gives it, with the fields it names.
  template <class... Values>
  void line(const char* format, const Values&... values) {
    print(format, as_argument(as_c_value(values))...);
  }

  std::size_t length() const { return length_; }

 private:
  // A text field need not end in a NUL, and "%s" reads until one. So a text
  // travels as a copy of its characters up to its first NUL or its width,
  // with a NUL behind: the format strings stay exactly as the report's rows
  // give them, and no conversion can read past the field.
  template <std::size_t N>
  struct nul_ended {
    char s[N + 1];
  };

  template <std::size_t N>
  static nul_ended<N> as_c_value(const text<N>& field) {
    nul_ended<N> copy;
    std::memcpy(copy.s, field.c, N);  // the whole field: a copy of fixed size costs a few moves
    copy.s[field.view().size()] = '\0';
    return copy;
  }
  // A word goes through "%d" or "%X" as the int or unsigned that a 16-bit
  // value of its kind promotes to.
  static int as_c_value(const le_i16& word) { return word.value(); }
  static unsigned as_c_value(const le_u16& word) { return word.value(); }
  static int as_c_value(int number) { return number; }
  static const char* as_c_value(const char* string) { return string; }

  template <std::size_t N>
  static const char* as_argument(const nul_ended<N>& copy) {
    return copy.s;
  }
  template <class T>
  static T as_argument(T value) {
    return value;
  }

  // Straight into the stream's buffer, as printf does: a call to the C
  // formatter and nothing between.
  // The format is one of the report's own rows, a literal where line() is
  // called, and the compiler cannot see that through the template.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  template <class... Args>
  void print(const char* format, Args... args) {
    if (stream_ != nullptr)
      std::fprintf(stream_, format, args...);  // write errors stay on the stream, for its owner
    else
      append(format, args...);
  }
#pragma GCC diagnostic pop
  void append(const char* format, ...);

  std::FILE* stream_ = nullptr;
  char* memory_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
};

}  // namespace kswitch
