// The tool's standard output: one buffer for everything a run prints, and
// the one place that decides what a failed write means for the exit status.
#pragma once

#include <cstdio>

namespace kswitch::output {

// Sets standard output up for the run. Called before any file is opened:
// standard descriptors found closed are taken by the null device, so no file
// the run opens (the board's, or the save's temporary file) can become
// standard output. A standard output closed at start is an output failure.
std::FILE* open();

// Writes out what is left and ends the run's output. Returns the exit status:
// the run's own when everything was written; otherwise the run's 1 (an
// exchange not saved) stays 1 and anything else becomes 2, after one line on
// standard error that names the reason. A closed pipe after a run that saved
// or changed nothing ends the process by SIGPIPE instead, as for any filter,
// where the platform has one.
int finish(int run_status);

}  // namespace kswitch::output
