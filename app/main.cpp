#include <cstdio>

#include "run.hpp"

int main(int argc, char** argv) {
  // One large buffer: the report leaves in a handful of writes, not one per
  // line. Messages that must be seen before a save are flushed there.
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  try {
    return kswitch::run(argc, argv, stdout);
  } catch (...) {
    // Only running out of memory throws; end with a failure status rather
    // than abort.
    return 1;
  }
}
