#include "print/shown.hpp"

#include <cstdint>
#include <cstdio>

namespace kswitch {

namespace {

// The characters that a terminal does not show as a mark of their own:
// controls, and those that change how the text around them shows
// (direction, joining, invisible separators), or that no text should hold.
bool shows_as_it_is(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;  // C0, DEL, C1
  if (c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
      c == 0x180E || c == 0x3164 || c == 0xFEFF || c == 0xFFA0)
    return false;  // soft hyphen, joiners and fillers that show nothing, the byte-order mark
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F))
    return false;  // zero-width, direction marks, line and paragraph separators, overrides, isolates
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;                              // interlinear annotation
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;  // noncharacters
  if (c >= 0xE0000 && c <= 0xE0FFF) return false;  // tags and variation selectors of the last plane
  return true;
}

// The character that starts at s[at] when it is valid UTF-8 (the shortest
// form, no surrogate, at most U+10FFFF), with its length; length 0 when
// the byte there starts none.
char32_t decode(std::string_view s, std::size_t at, std::size_t& length) {
  length = 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned lead = byte(at);
  std::size_t n = 0;
  char32_t c = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    c = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    c = lead & 0x07u;
  } else {
    return 0;
  }
  if (s.size() - at < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned next = byte(at + i);
    if ((next & 0xC0u) != 0x80u) return 0;
    c = c << 6 | (next & 0x3Fu);
  }
  const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  length = n;
  return c;
}

void append_escape(out_buffer& out, const char* pattern, unsigned long value) {
  char escape[16];
  const int n = std::snprintf(escape, sizeof escape, pattern, value);
  if (n > 0) out.append(escape, std::size_t(n));
}

}  // namespace

void show(std::string_view outside, out_buffer& out, std::size_t most) {
  std::size_t at = 0;
  while (at < outside.size()) {
    std::size_t length = 0;
    const char32_t c = decode(outside, at, length);
    const std::size_t bytes = length == 0 ? 1 : length;
    if (at + bytes > most) break;  // the cut falls between characters
    if (length == 0) {
      append_escape(out, "\\x%02lx", static_cast<unsigned char>(outside[at]));
    } else if (c == '\\') {
      out.append("\\\\", 2);
    } else if (!shows_as_it_is(c)) {
      if (c < 0x80)
        append_escape(out, "\\x%02lx", static_cast<unsigned long>(c));
      else
        append_escape(out, c > 0xFFFF ? "\\U%08lx" : "\\u%04lx", static_cast<unsigned long>(c));
    } else {
      out.append(outside.data() + at, length);
    }
    at += bytes;
  }
  if (at < outside.size()) {
    char mark[48];
    const int n = std::snprintf(mark, sizeof mark, " ... (%llu more bytes)",
                                static_cast<unsigned long long>(outside.size() - at));
    if (n > 0) out.append(mark, std::size_t(n));
  }
}

std::string shown(std::string_view outside, std::size_t most) {
  std::string text(shown_room(most < outside.size() ? most : outside.size()), '\0');
  out_buffer out{text.data(), text.size()};
  show(outside, out, most);
  text.resize(out.kept().size());
  return text;
}

}  // namespace kswitch
