// What the fuzz targets share: one private scratch directory for the file
// they write and load (the tests' own helpers do the file work), and a check
// that stops the run with a message, which libFuzzer records as a crash with
// its input.
#pragma once

#include <string>
#include <string_view>

#include "tests/support.hpp"

namespace kswitch::fuzz {

using testing::bytes;

// Made the first time it is asked for, used by this process alone and
// removed with its contents when the process exits.
const testing::scratch_dir& scratch();

// The path of kirwel.dat in the scratch directory.
inline std::string board_path() { return (scratch() / "kirwel.dat").string(); }

// Prints what went wrong and aborts.
[[noreturn]] void fail(std::string_view what);

inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

}  // namespace kswitch::fuzz
