/*
 * Turns the outcome of looking for, waiting for or saving a board into text for the operator.
 * Short verdicts go through the caller's message sink, while the details go straight to standard
 * error after the common prefix. For a failed save, the obstacle that blocked the turn and the
 * board's own refusal record are looked at one after the other, and a record with nothing to add
 * prints nothing. The waiting line takes another path: a callback is handed out together with the
 * board's address and writes its line when called.
 */
#include "board_messages.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "messages.hpp"
#include "os/output.hpp"
#include "print/shown.hpp"

namespace kswitch {

namespace {

// The one case an operator must act on, on standard error: a file beside
// the board kept the save from its turn (another run's lock file that this
// one may not take over, another host's or one it cannot read; or the file
// that both systems' turns meet on), said from what the turn found.
void report_in_the_way(const os::turn_obstacle& obstacle) {
  using kind = os::turn_obstacle::kind;
  // Leaves before the prefix is written, which would otherwise stand on standard error with no
  // message after it.
  if (obstacle.why == kind::none) return;
  const shown_text name(obstacle.name.text);
  std::fputs(messages::prefix, stderr);
  switch (obstacle.why) {
    case kind::lock_file_held:
      // The temporary shown_text lives until fprintf returns, so the pointer from c_str() holds
      // for the whole call.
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

const char* step_words(save_refusal::step at) {
  using step = save_refusal::step;
  switch (at) {
    case step::turn:
      return messages::step_turn;
    case step::create:
      return messages::step_create;
    case step::write:
      return messages::step_write;
    case step::copy_tail:
      return messages::step_copy_tail;
    case step::carry_identity:
      return messages::step_carry_identity;
    case step::flush:
      return messages::step_flush;
    case step::check:
      return messages::step_check;
    // Both leave the switch for the rename words, as would a step added to the enum without a case
    // here.
    case step::rename:
    case step::none:
      break;
  }
  return messages::step_rename;
}

// Returns a format, not finished words: report_refusal hands it to fprintf with the board's name
// as the only argument, so each text chosen here must hold exactly one %s.
const char* barrier_words(os::write_barrier barrier) {
  switch (barrier) {
    case os::write_barrier::rights:
      return messages::not_saved_rights;
    case os::write_barrier::read_only_mark:
      return messages::not_saved_read_only_mark;
    case os::write_barrier::immutable:
      return messages::not_saved_immutable;
    case os::write_barrier::read_only_mount:
      return messages::not_saved_read_only_mount;
    case os::write_barrier::none:
      break;
  }
  return messages::not_saved_not_writable;
}

// The system's words for its reason, shown as outside text.
shown_text system_reason(os::system_error error) {
  char words[256];
  os::describe_error(error, words, sizeof words);
  return shown_text(words);
}

// Why the save was refused, other than a file in the way, from the
// board's own record of it.
void report_refusal(const save_refusal& refusal) {
  using reason = save_refusal::reason;
  // A turn_file refusal is left to report_in_the_way, which knows the file and its holder.
  if (refusal.why == reason::none || refusal.why == reason::turn_file) return;
  const shown_text name(refusal.name.text);
  std::fputs(messages::prefix, stderr);
  switch (refusal.why) {
    case reason::not_writable:
      std::fprintf(stderr, barrier_words(refusal.barrier), name.c_str());
      break;
    case reason::directory_closed:
      std::fprintf(stderr, messages::not_saved_directory_closed, name.c_str(), system_reason(refusal.error).c_str());
      break;
    case reason::directory_marked:
      std::fprintf(stderr, messages::not_saved_directory_marked, name.c_str());
      break;
    case reason::held_by_program:
      // The count is printed as it stands before "s", so turn_wait must be counted in seconds.
      std::fprintf(stderr, messages::not_saved_held, name.c_str(), static_cast<long long>(turn_wait.count()));
      break;
    case reason::held_at_rename:
      // Rounded up to whole seconds: a patience of 2.5 s would be said as 3.
      std::fprintf(stderr, messages::not_saved_held_at_rename, name.c_str(),
                   static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(rename_patience).count()));
      break;
    case reason::changed:
      std::fprintf(stderr, messages::not_saved_changed, name.c_str());
      break;
    case reason::step_failed:
      // Without an error code there are no system words to add, so the format with two arguments
      // is used.
      if (refusal.error == os::no_error)
        std::fprintf(stderr, messages::not_saved_step_without_reason, name.c_str(), step_words(refusal.at));
      else
        std::fprintf(stderr, messages::not_saved_step, name.c_str(), step_words(refusal.at),
                     system_reason(refusal.error).c_str());
      break;
    case reason::none:
    case reason::turn_file:
      break;
  }
}

void tell_waiting(std::chrono::steady_clock::time_point deadline, const void* context) {
  // The cast holds only because say_when_waiting pairs this function with a board_file's address.
  const auto& board = *static_cast<const board_file*>(context);
  // Rounding up keeps "at most" true: with 8.2 s left the line says 9.
  const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  // The whole line in one write, prefix and all.
  constexpr std::size_t prefix_length = sizeof messages::prefix - 1;
  char line[prefix_length + shown_room() + 256];
  std::memcpy(line, messages::prefix, prefix_length);
  const int length = std::snprintf(line + prefix_length, sizeof line - prefix_length, messages::waiting_for_turn,
                                   shown_text(board.name()).c_str(), static_cast<long long>(left.count()));
  // snprintf returns the length the text needed, negative on failure. A length equal to the room
  // has already lost its last character to the terminator, hence the strict comparison; a line
  // that does not fit is dropped whole.
  if (length > 0 && std::size_t(length) < sizeof line - prefix_length)
    os::write_standard_error_now(line, prefix_length + std::size_t(length));
}

}  // namespace

void say_not_saved(const board_file& board, const output::message_sink& says) {
  output::say(says, messages::cannot_write);
  if (const os::turn_obstacle* obstacle = board.in_the_way()) report_in_the_way(*obstacle);
  report_refusal(board.refusal());
}

// The board is closed before anything is said, so a stalled terminal cannot keep it open;
// found_unfollowed_link is asked after that, so its answer must outlast close().
void say_not_found(board_file& board, const output::message_sink& says) {
  board.close();
  output::say(says, messages::cannot_find);
  if (board.found_unfollowed_link()) output::say(says, messages::link_not_followed);
}

// The notice holds the board's address, so the board must outlive each use of it.
os::wait_notice say_when_waiting(const board_file& board) { return {tell_waiting, &board}; }

}  // namespace kswitch
