// Exchanging two of the board's six menus and storing the result.
#pragma once

#include "board/board_file.hpp"
#include "output.hpp"

namespace kswitch {

// Swaps two whole menu records; both numbers must be 0..5 (false otherwise,
// and the image is untouched).
bool swap_menus(config_image& image, int from_menu, int target_menu);

// Swaps the menus, saves the image over the board's file, which was
// loaded for the exchange, and only then says what it did (nothing is
// written while the board is locked). False when the file was not replaced.
// With saved given, the size and SHA-256 of the file saved.
bool switch_menus(config_image& image, int from_menu, int target_menu, board_file& board,
                  const output::message_sink& says, file_digest* saved = nullptr);

}  // namespace kswitch
