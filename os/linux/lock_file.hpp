// The lock file beside the board's file on Linux (lock_file.cpp), which
// the turn (turn.cpp) takes last and lets go of first.
#pragma once

#include <chrono>

#include "os/file.hpp"

namespace kswitch::os {

enum class lock_file_result { held, timed_out, interrupted, failed };

// Creates the lock file beside target, the board's open file (board),
// naming this run, whole or not at all, waiting at most until the deadline
// (or an interruption) for one that is there; in_the_way says whose that
// one is. locked: this run holds the locks on board.
lock_file_result take_lock_file(const directory& dir, const char* target, const board_handle& board, bool locked,
                                std::chrono::steady_clock::time_point deadline, lock_file& out,
                                turn_obstacle& in_the_way, turn_waiting& waiting);

// Removes the lock file if it is still this run's own; nothing when none is
// held.
void release_lock_file(lock_file& lock);

}  // namespace kswitch::os
