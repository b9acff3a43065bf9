#include "run.hpp"

#include <cstdio>

#include "apply.hpp"
#include "board/board_file.hpp"
#include "board_messages.hpp"
#include "board_size.hpp"
#include "command_line.hpp"
#include "document/json_document.hpp"
#include "menu_switch.hpp"
#include "messages.hpp"
#include "print/shown.hpp"
#include "report/report.hpp"

namespace kswitch {

output::outcome run(int argc, const char* const* argv, out_buffer& out) {
  const command_line request = scan_arguments(argc, argv);
  // Help words and --version win over --json and --apply: what they print
  // is for people.
  const bool applies = request.apply != nullptr || request.apply_without_document || request.dry_run;
  const output::form printed =
      (request.json || applies) && !request.help && !request.version ? output::form::json : output::form::text;
  const output::message_sink says = output::sink_for(printed);
  const auto ended = [printed](output::ending how) { return output::outcome{printed, how}; };

  // The first output of a text run; a JSON run's standard output carries the
  // document alone.
  if (printed == output::form::text) out.append(messages::banner);
  if (request.help) {
    for (const char* line : messages::usage) out.append(line);
    if (request.every_option)
      for (const char* line : messages::more_usage) out.append(line);
    return ended(output::ending::done);
  }
  if (request.version) {
    char version[64];
    const int n = std::snprintf(version, sizeof version, messages::tool_version, KSWITCH_VERSION);
    if (n > 0) out.append(version, std::size_t(n) < sizeof version ? std::size_t(n) : sizeof version - 1);
    return ended(output::ending::done);
  }
  // The tool's own interface knows every word it is given; the board's
  // ignores those it does not know.
  if (printed == output::form::json && request.unknown != nullptr) {
    std::fputs(messages::prefix, stderr);
    std::fprintf(stderr, messages::unknown_option, shown_text(request.unknown).c_str());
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
  if (applies) return ended(apply(request, image, board, out, says));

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

  // The banner leaves before an exchange asks for the lock, and nothing
  // more until the lock is let go: a stalled terminal holds no board.
  if (exchange) output::flush();
  // The document names the file it shows: as loaded, or as saved.
  static file_digest source;
  file_digest* const named = printed == output::form::json ? &source : nullptr;
  const bool loaded = board.find() && (exchange ? board.load_for_save(image, nullptr, say_when_waiting(board)) !=
                                                      board_file::loaded::no_board
                                                : board.load(image, named));
  if (!loaded) {
    say_not_found(board, says);
    return ended(output::ending::refused);
  }

  const bool saved = !exchange || switch_menus(image, request.from_menu, request.target_menu, board, says, named);
  // With the board let go of, which an exchange holds until here.
  say_size(board);
  if (!saved) {
    // No report: it would show an exchange that is not on disk.
    say_not_saved(board, says);
    return ended(output::ending::not_saved);
  }

  if (printed == output::form::json)
    print_json(image, source, out);
  else
    print_report(image, out);
  return ended(output::ending::done);
}

}  // namespace kswitch
