#include "board_messages.hpp"

#include <cstdio>

#include "messages.hpp"

namespace kswitch {

namespace {

// Text from a lock file, which anyone who may write the board's directory
// can put there: every byte a terminal could take for a command, and the
// backslash itself, is shown as \xNN.
using shown_text = char[4 * os::name_capacity + 1];
const char* shown(const char* text, shown_text& out) {
  char* at = out;
  for (const char* c = text; *c != '\0' && at + 5 <= out + sizeof out; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\')
      *at++ = char(byte);
    else
      at += std::snprintf(at, 5, "\\x%02x", byte);
  }
  *at = '\0';
  return out;
}

// The one case an operator must act on, on standard error: a lock file that
// another run left and that this one may not take over (another host's, or
// one it cannot read) kept the save out.
void report_lock_file(const os::lock_holder& holder) {
  static shown_text name, host;
  std::fputs(messages::prefix, stderr);
  if (holder.readable)
    std::fprintf(stderr, messages::lock_file_held, shown(holder.lock_name.text, name), holder.process,
                 shown(holder.host, host));
  else
    std::fprintf(stderr, messages::lock_file_unreadable, shown(holder.lock_name.text, name));
}

// Where the lock of every exchange lives on a file of its own: that file,
// when it kept the save out, and why.
void report_turn_file(const os::turn_file_trouble& trouble) {
  using kind = os::turn_file_trouble::kind;
  const char* why = trouble.why == kind::locked ? messages::turn_file_locked
                    : trouble.why == kind::shut ? messages::turn_file_shut
                                                : messages::turn_file_unusable;
  std::fputs(messages::prefix, stderr);
  std::fprintf(stderr, why, trouble.name.text);
}

}  // namespace

void say_not_saved(const board_file& board, const output::message_sink& says) {
  output::say(says, messages::cannot_write);
  if (const os::lock_holder* holder = board.lock_file_in_the_way()) report_lock_file(*holder);
  if (const os::turn_file_trouble* trouble = board.turn_file_in_the_way()) report_turn_file(*trouble);
}

void say_not_found(board_file& board, const output::message_sink& says) {
  board.close();
  output::say(says, messages::cannot_find);
  if (board.found_unfollowed_link()) output::say(says, messages::link_not_followed);
}

}  // namespace kswitch
