// The name of a save's temporary file beside the board's, built and
// recognised here alone, for every system: ".<target>.kswitch-XXXXXX",
// where XXXXXX are six digits or letters a-z, fresh for every try, and
// recognised with letters of either case, as every earlier version
// recognised them. No other
// program makes names of this pattern, so the sweep that removes what
// killed runs left takes nobody else's file. A target too long to leave
// room for the rest is cut (never inside a character) and marked by a hash
// of its whole name, so that two long names alike in their first bytes
// never share a pattern.
#pragma once

#include <cstdint>
#include <string_view>

#include "os/file.hpp"

namespace kswitch {

inline constexpr std::string_view temp_marker = "kswitch-";
inline constexpr std::size_t temp_suffix_length = 6;

// A fresh temporary name for target, its six characters drawn from random.
void make_temp_name(std::string_view target, std::uint64_t random, os::file_name& out);

// Whether name is one that make_temp_name gives for target, with any six
// digits or letters of either case, the target compared as the system
// compares names.
bool is_temp_name(std::string_view name, std::string_view target);

// Removes what earlier runs left of their temporary files beside target in
// dir, the board open as board: names of the pattern that are the running
// user's own leftovers (os::remove_leftover). Called only while this run
// holds the lock every exchange takes, so that no other run can be writing
// one.
void remove_leftovers(const os::directory& dir, const char* target, const os::board_handle& board);

}  // namespace kswitch
