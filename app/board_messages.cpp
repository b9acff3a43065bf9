#include "board_messages.hpp"

#include <cstdio>

#include "messages.hpp"
#include "print/shown.hpp"

namespace kswitch {

namespace {

// The one case an operator must act on, on standard error: a file beside
// the board kept the save from its turn (another run's lock file that this
// one may not take over, another host's or one it cannot read; or the file
// that one system's turn lives on), said from what the turn found.
void report_in_the_way(const os::turn_obstacle& obstacle) {
  using kind = os::turn_obstacle::kind;
  if (obstacle.why == kind::none) return;
  const shown_text name(obstacle.name.text);
  std::fputs(messages::prefix, stderr);
  switch (obstacle.why) {
    case kind::lock_file_held:
      std::fprintf(stderr, messages::lock_file_held, name.c_str(), obstacle.process, shown_text(obstacle.host).c_str());
      break;
    case kind::lock_file_other_ns:
      std::fprintf(stderr, messages::lock_file_held_in_other_namespace, name.c_str(), obstacle.process,
                   shown_text(obstacle.host).c_str());
      break;
    case kind::lock_file_unreadable:
      std::fprintf(stderr, messages::lock_file_unreadable, name.c_str());
      break;
    case kind::turn_file_locked:
      std::fprintf(stderr, messages::turn_file_locked, name.c_str());
      break;
    case kind::turn_file_shut:
      std::fprintf(stderr, messages::turn_file_shut, name.c_str());
      break;
    case kind::turn_file_unusable:
      std::fprintf(stderr, messages::turn_file_unusable, name.c_str());
      break;
    case kind::none:
      break;
  }
}

}  // namespace

void say_not_saved(const board_file& board, const output::message_sink& says) {
  output::say(says, messages::cannot_write);
  if (const os::turn_obstacle* obstacle = board.in_the_way()) report_in_the_way(*obstacle);
}

void say_not_found(board_file& board, const output::message_sink& says) {
  board.close();
  output::say(says, messages::cannot_find);
  if (board.found_unfollowed_link()) output::say(says, messages::link_not_followed);
}

}  // namespace kswitch
