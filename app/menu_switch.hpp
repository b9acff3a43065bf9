// Exchanging two of the board's six menus and storing the result.
#pragma once

#include <cstdio>

#include "config/board_file.hpp"

namespace kswitch {

// Swaps two whole menu records; both numbers must be 0..5 (false otherwise,
// and the image is untouched).
bool exchange_menus(config_image& image, int from_menu, int target_menu);

// Says what it does on out, exchanges the menus and saves the image over the
// board's file, which was loaded for the exchange. The message is flushed
// before the save starts. False when the file was not replaced.
bool switch_menus(config_image& image, int from_menu, int target_menu, board_file& board, std::FILE* out);

}  // namespace kswitch
