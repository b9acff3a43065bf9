#include "menu_switch.hpp"

#include "board_messages.hpp"
#include "messages.hpp"

namespace kswitch {

bool swap_menus(config_image& image, int from_menu, int target_menu) {
  if (!is_menu_number(from_menu) || !is_menu_number(target_menu)) return false;
  // Each record moves as one opaque block: select keys, actions and costs
  // travel together.
  const menu_record scratch = image.menus[from_menu];
  image.menus[from_menu] = image.menus[target_menu];
  image.menus[target_menu] = scratch;
  return true;
}

bool switch_menus(config_image& image, int from_menu, int target_menu, board_file& board,
                  const output::message_sink& says, file_digest* saved_file) {
  const bool saved = swap_menus(image, from_menu, target_menu) && board.save(image, saved_file);
  // Said only now, with the lock let go: a terminal that stalls the write
  // (Ctrl-S) must not keep every other exchange of the board waiting.
  output::say<messages::switching>(says, target_menu, from_menu);
  return saved;
}

}  // namespace kswitch
