// What the run's own thread does about a Ctrl-C on Windows, beside
// os/file.hpp's holds (interruptions.cpp).
#pragma once

namespace kswitch::os::windows {

// Ends the run as interrupted when a Ctrl-C came and is not held: called
// by the run's own thread where it may end at once (before each write of
// standard output), so that the thread that delivers the Ctrl-C need not
// end the run from beside it.
void end_if_interrupted();

}  // namespace kswitch::os::windows
