// Letter case as the board's own platform sees it: only A-Z fold to a-z, so
// no locale and no other character takes part.
#pragma once

#include <cstddef>
#include <string_view>

namespace kswitch {

constexpr char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  return true;
}

}  // namespace kswitch
