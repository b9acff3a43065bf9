// Text from outside the tool (a document's keys and texts, the name it was
// given by, a lock file's name and line) as a message shows it: one line
// that a terminal prints as it is and that says what it says, never obeyed.
//
// Printable ASCII and printable characters of valid UTF-8 pass as they are.
// Everything else is written as an escape that names it: a byte that is a
// control (NUL, line ends, ESC and the rest of C0, DEL) or no part of valid
// UTF-8 as \xnn, a character that is a control or changes how the text
// around it shows (C1 controls, direction marks and overrides, line and
// paragraph separators, zero-width and other invisible format characters,
// noncharacters) as \uxxxx (\Uxxxxxxxx past the first plane), and the
// backslash itself as \\, so that every escape reads one way. At most a
// given number of the text's bytes are shown, cut at a character, and a
// mark then says how many were left out. The work is linear in what is
// shown, whatever the text's size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "print/out_buffer.hpp"

namespace kswitch {

// How many bytes of one piece of outside text a message shows: enough for
// any key, name or value the tool itself writes, short of a second line.
inline constexpr std::size_t shown_most = 96;

// The most bytes show() appends for a text, whatever it holds: each byte
// shown may take four (\xNN), a character of four bytes ten
// (\UXXXXXXXX), and the mark that says what was left out.
constexpr std::size_t shown_room(std::size_t most = shown_most) { return 4 * most + 48; }

// Appends outside, shown, to out: at most `most` of its bytes, then
// " ... (N more bytes)" when it is longer.
void show(std::string_view outside, out_buffer& out, std::size_t most = shown_most);

// The same as a string, for messages put together on the heap.
std::string shown(std::string_view outside, std::size_t most = shown_most);

// The same in memory of its own, NUL-ended, for a message printed with
// printf where the run may not use the heap (after a save).
class shown_text {
 public:
  explicit shown_text(std::string_view outside) {
    out_buffer out{text_, sizeof text_ - 1};
    show(outside, out);
    text_[out.kept().size()] = '\0';
  }
  const char* c_str() const { return text_; }

 private:
  char text_[shown_room() + 1];
};

}  // namespace kswitch
