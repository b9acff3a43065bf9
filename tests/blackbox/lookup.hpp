// The rows of the lookup's checks that need a platform's own calls
// (lookup_posix_test.cpp, lookup_windows_test.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch::testing {

// Something under the name kirwel.dat that is no board a run may use.
struct no_board_case {
  std::string what;
  std::function<void(const scratch_dir&)> make;
  run_options options{};  // such as a time limit for a name that might stall the open
};
std::vector<no_board_case> platform_no_board_cases();

}  // namespace kswitch::testing
