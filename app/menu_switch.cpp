#include "menu_switch.hpp"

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

void say_not_saved(const board_file& board, const output::messages& says) {
  output::say(says, messages::cannot_write);
  if (const os::lock_holder* holder = board.lock_file_in_the_way()) report_lock_file(*holder);
  if (const os::turn_file_trouble* trouble = board.turn_file_in_the_way()) report_turn_file(*trouble);
}

bool exchange_menus(config_image& image, int from_menu, int target_menu) {
  if (!is_menu_number(from_menu) || !is_menu_number(target_menu)) return false;
  // Each record moves as one opaque block: select keys, actions and costs
  // travel together.
  const menu_record scratch = image.menus[from_menu];
  image.menus[from_menu] = image.menus[target_menu];
  image.menus[target_menu] = scratch;
  return true;
}

bool switch_menus(config_image& image, int from_menu, int target_menu, board_file& board, const output::messages& says,
                  file_digest* saved_file) {
  const bool saved = exchange_menus(image, from_menu, target_menu) && board.save(image, saved_file);
  // Said only now, with the lock let go: a terminal that stalls the write
  // (Ctrl-S) must not keep every other exchange of the board waiting.
  output::say<messages::switching>(says, target_menu, from_menu);
  return saved;
}

}  // namespace kswitch
