// Reading a document's JSON (--apply): the bytes into one value, numbers kept
// as written, or the problems that keep them from being one (not JSON,
// nested too deep, too many values). What the value means is the check's
// (check.hpp).
#pragma once

#include <string_view>
#include <vector>

#include "problems.hpp"
#include "value.hpp"

namespace kswitch::document {

struct parsed {
  value root;
  std::vector<problem> problems;  // none when root is the whole document
};

// Linear in the input. A number too large for any floating type (1e400)
// is read as the whole number its text says, like any other: the check
// then names it, with its member's path, and goes on.
parsed parse_json(std::string_view input);

}  // namespace kswitch::document
