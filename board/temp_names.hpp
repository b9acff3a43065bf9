// The name of a save's temporary file beside the board's, built and
// recognised here alone, for every system: ".<target>.XXXXXX", where
// XXXXXX are six letters or digits, fresh for every try. A target name too
// long to leave room for the rest is cut, never into a character.
#pragma once

#include <cstdint>
#include <string_view>

#include "os/file.hpp"

namespace kswitch {

inline constexpr std::size_t temp_suffix_length = 6;

// A fresh temporary name for target, its six characters drawn from random.
void make_temp_name(std::string_view target, std::uint64_t random, os::file_name& out);

// Whether name is one that make_temp_name gives for target, with any six
// letters or digits (of either case: an earlier version drew from both),
// the target compared as the system compares names.
bool is_temp_name(std::string_view name, std::string_view target);

// Removes what earlier runs left of their temporary files beside target in
// dir. Called only while this run holds the lock every exchange takes, so
// that no other run can be writing one.
void remove_leftovers(const os::directory& dir, const char* target);

}  // namespace kswitch
