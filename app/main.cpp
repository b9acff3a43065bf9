#include "os/file.hpp"
#include "os/output.hpp"
#include "output.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  // First of all: an interruption from outside never reads as success.
  kswitch::os::handle_interruptions();
  // Process-wide, for the whole run: a reader that closes its pipe, or a
  // file-size limit, must show as a failed write. Neither may end the
  // process between the load and the end of the save.
  kswitch::os::ignore_write_signals();
  // Before any file is opened, so that none can take standard output's place.
  kswitch::out_buffer& out = kswitch::output::open();
  return kswitch::output::finish(kswitch::run(argc, argv, out));
}
