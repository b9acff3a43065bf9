// What a run says of the board when it found none to load, could not save
// it, or waits for its turn: the same words for an exchange, an apply and
// a report.
#pragma once

#include "board/board_file.hpp"
#include "output.hpp"

namespace kswitch {

// Closes the board (and the directory it was looked for in) and says that
// no board was found, and why where the name was a link not followed.
void say_not_found(board_file& board, const output::message_sink& says);

// What a run says when its save was refused: that the file was not written
// and then, on standard error in every mode, why: the file beside the board
// that kept the save from its turn (another run's lock file, or the lock
// file both systems lock), or what board_file::refusal says.
void say_not_saved(const board_file& board, const output::message_sink& says);

// What the board's wait for its turn tells once it has lasted a while: one
// line on standard error, in every mode, naming the board and how long the
// exchange waits at most.
os::wait_notice say_when_waiting(const board_file& board);

}  // namespace kswitch
