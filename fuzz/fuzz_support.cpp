/*
 * Keeps one scratch directory per process and ends failed checks by aborting.
 */
#include "fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>

namespace kswitch::fuzz {

const testing::scratch_dir& scratch() {
  static const testing::scratch_dir dir;
  return dir;
}

void fail(std::string_view what) {
  // The view may lack a NUL, so its length bounds the print.
  std::fprintf(stderr, "\n*** kswitch fuzz check failed: %.*s\n", int(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kswitch::fuzz
