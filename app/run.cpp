#include "run.hpp"

#include "board/board_file.hpp"
#include "command_line.hpp"
#include "menu_switch.hpp"
#include "messages.hpp"
#include "report/json_report.hpp"
#include "report/report.hpp"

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
// one it cannot read) kept the exchange out.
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
// when it kept the exchange out, and why.
void report_turn_file(const os::turn_file_trouble& trouble) {
  using kind = os::turn_file_trouble::kind;
  const char* why = trouble.why == kind::locked ? messages::turn_file_locked
                    : trouble.why == kind::shut ? messages::turn_file_shut
                                                : messages::turn_file_unusable;
  std::fputs(messages::prefix, stderr);
  std::fprintf(stderr, why, trouble.name.text);
}

}  // namespace

output::outcome run(int argc, const char* const* argv, out_buffer& out) {
  const command_line request = scan_arguments(argc, argv);
  // Help words and --version win over --json: what they print is for people.
  const output::form printed =
      request.json && !request.help && !request.version ? output::form::json : output::form::text;
  const output::messages says = output::messages_for(printed);
  const auto ended = [printed](output::ending how) { return output::outcome{printed, how}; };

  // The first output of a text run; a JSON run's standard output carries the
  // document alone.
  if (printed == output::form::text) out.append(messages::banner);
  if (request.help) {
    for (const char* line : messages::usage) out.append(line);
    return ended(output::ending::done);
  }
  if (request.version) return ended(output::ending::done);  // the banner is the version

  const bool from_given = request.from_menu != menu_not_given;
  const bool target_given = request.target_menu != menu_not_given;
  if (from_given != target_given) {
    output::say(says, messages::missing_option);
    output::say(says, messages::try_help);
    return ended(output::ending::refused);
  }
  const bool exchange = from_given && target_given;
  if (exchange && (!is_menu_number(request.from_menu) || !is_menu_number(request.target_menu))) {
    output::say(says, messages::out_of_range);
    output::say(says, messages::try_help);
    return ended(output::ending::refused);
  }

  // Static, as is everything else the run needs: once the file is saved,
  // nothing may fail for want of memory.
  static config_image image;
  static board_file board;
  // Static storage starts zero-filled; only a second run in one process
  // (the fuzz target's) finds the last run's image there.
  static bool used = false;
  if (used) image = config_image{};
  used = true;
  // The banner leaves before an exchange asks for the lock, and nothing
  // more until the lock is let go: a stalled terminal holds no board.
  if (exchange) output::flush();
  const bool loaded = board.find() && (exchange ? board.load_for_exchange(image) != board_file::exchange_load::no_board
                                                : board.load(image));
  if (!loaded) {
    board.close();
    output::say(says, messages::cannot_find);
    if (board.found_unfollowed_link()) output::say(says, messages::link_not_followed);
    return ended(output::ending::refused);
  }

  if (exchange && !switch_menus(image, request.from_menu, request.target_menu, board, says)) {
    // No report: it would show an exchange that is not on disk.
    output::say(says, messages::cannot_write);
    if (const os::lock_holder* holder = board.lock_file_in_the_way()) report_lock_file(*holder);
    if (const os::turn_file_trouble* trouble = board.turn_file_in_the_way()) report_turn_file(*trouble);
    return ended(output::ending::not_saved);
  }

  if (printed == output::form::json)
    print_json(image, out);
  else
    print_report(image, out);
  return ended(output::ending::done);
}

}  // namespace kswitch
