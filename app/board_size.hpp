// What a run says of a board whose file is not the 86,400 bytes of the
// image, in every mode: on standard error, so that standard output stays
// what it is for a board of any size.
#pragma once

#include "board/board_file.hpp"

namespace kswitch {

// After a load, and with the board let go of: that a shorter file reads as
// zeros where it ends (and an exchange writes it whole), or that what lies
// past the image in a longer one is kept.
void say_size(const board_file& board);

}  // namespace kswitch
