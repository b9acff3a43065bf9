// What a run says of the board when it found none to load, or could not
// save it: the same words for an exchange, an apply and a report.
#pragma once

#include "board/board_file.hpp"
#include "output.hpp"

namespace kswitch {

// Closes the board (and the directory it was looked for in) and says that
// no board was found, and why where the name was a link not followed.
void say_not_found(board_file& board, const output::message_sink& says);

// What a run says when its save was refused: that the file was not written
// and, on standard error, when another run's lock file beside the board
// kept the save out (where the file system locks nothing), whose it is.
void say_not_saved(const board_file& board, const output::message_sink& says);

}  // namespace kswitch
