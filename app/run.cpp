#include "run.hpp"

#include "command_line.hpp"
#include "config/board_file.hpp"
#include "menu_switch.hpp"
#include "report/report.hpp"

namespace kswitch {

namespace {

// The one case an operator must act on, on standard error: a lock file that
// another run left and that this one may not take over (another host's, or
// one it cannot read) kept the exchange out.
void report_lock_file(const platform::lock_holder& holder) {
  if (holder.readable)
    std::fprintf(
        stderr, "kswitch: %s beside the board is held by process %ld on %s; remove it if that process no longer runs\n",
        holder.lock_name.text, holder.process, holder.host);
  else
    std::fprintf(stderr,
                 "kswitch: %s beside the board names no holder it can read; remove it if no exchange is running\n",
                 holder.lock_name.text);
}

}  // namespace

int run(int argc, const char* const* argv, std::FILE* out) {
  std::fputs("KIRWEL Switch V2.0 for Torvel 7.0\n", out);

  const command_line request = scan_arguments(argc, argv);
  if (request.help) {
    std::fputs("Switch and KIRWEL.DAT output\n\n", out);
    std::fputs("     /fm=<num>   The from menu\n", out);
    std::fputs("     /tm=<num>   The target menu\n", out);
    return 0;
  }
  if (request.version) return 0;  // the banner is the version

  const bool from_given = request.from_menu != menu_not_given;
  const bool target_given = request.target_menu != menu_not_given;
  if (from_given != target_given) {
    std::fputs("Missing option!\n", out);
    std::fputs("try /help\n", out);
    return 0;
  }
  const bool exchange = from_given && target_given;
  if (exchange && (!is_menu_number(request.from_menu) || !is_menu_number(request.target_menu))) {
    std::fputs("Menu number out of range (0-5)!\n", out);
    std::fputs("try /help\n", out);
    return 0;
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
  if (exchange) std::fflush(out);
  const bool loaded = board.find() && (exchange ? board.load_for_exchange(image) : board.load(image));
  if (!loaded) {
    board.close();
    std::fputs("Cannot find kirwel.dat\n", out);
    return 0;
  }

  if (exchange && !switch_menus(image, request.from_menu, request.target_menu, board, out)) {
    // No report: it would show an exchange that is not on disk.
    std::fputs("Cannot write kirwel.dat\n", out);
    if (const platform::lock_holder* holder = board.lock_file_in_the_way()) report_lock_file(*holder);
    return 1;
  }

  print_report(image, out);
  return 0;
}

}  // namespace kswitch
