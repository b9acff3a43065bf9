#include "lookup.hpp"

namespace kswitch::testing {

// A link, a device or a pipe under a file's name needs privileges or calls
// that a Windows program of the tests does not have.
std::vector<no_board_case> platform_no_board_cases() { return {}; }

}  // namespace kswitch::testing
