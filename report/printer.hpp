// Formats report lines with the C formatter, taking the file's fields as they
// are: a text is handed over as a NUL-ended copy of its characters up to its
// first NUL or its width, so no conversion ever reads past a field.
#pragma once

#include <cstdint>
#include <string>

#include "config/layout.hpp"

namespace kswitch {

class printer {
 public:
  explicit printer(std::string& out) : out_(out) {}

  template <class... Values>
  void line(const char* format, const Values&... values) {
    emit(format, pass(held(values))...);
  }

 private:
  template <std::size_t N>
  struct ended_text {
    char s[N + 1];
  };

  template <std::size_t N>
  static ended_text<N> held(const text<N>& t) {
    ended_text<N> copy;
    const std::string_view v = t.view();
    v.copy(copy.s, v.size());
    copy.s[v.size()] = '\0';
    return copy;
  }
  static int held(int v) { return v; }
  static int held(std::int16_t v) { return v; }
  static unsigned held(std::uint16_t v) { return v; }
  static const char* held(const char* s) { return s; }

  template <std::size_t N>
  static const char* pass(const ended_text<N>& t) {
    return t.s;
  }
  template <class T>
  static T pass(T v) {
    return v;
  }

  void emit(const char* format, ...);

  std::string& out_;
};

}  // namespace kswitch
