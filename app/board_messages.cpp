#include "board_messages.hpp"

#include <cstdio>

#include "messages.hpp"
#include "print/shown.hpp"

namespace kswitch {

namespace {

// The one case an operator must act on, on standard error: a lock file that
// another run left and that this one may not take over (another host's, or
// one it cannot read) kept the save out.
void report_lock_file(const os::lock_holder& holder) {
  const shown_text name(holder.lock_name.text);
  std::fputs(messages::prefix, stderr);
  if (holder.readable)
    std::fprintf(stderr, messages::lock_file_held, name.c_str(), holder.process, shown_text(holder.host).c_str());
  else
    std::fprintf(stderr, messages::lock_file_unreadable, name.c_str());
}

// Where the lock of every exchange lives on a file of its own: that file,
// when it kept the save out, and why.
void report_turn_file(const os::turn_file_trouble& trouble) {
  using kind = os::turn_file_trouble::kind;
  const char* why = trouble.why == kind::locked ? messages::turn_file_locked
                    : trouble.why == kind::shut ? messages::turn_file_shut
                                                : messages::turn_file_unusable;
  std::fputs(messages::prefix, stderr);
  std::fprintf(stderr, why, shown_text(trouble.name.text).c_str());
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
