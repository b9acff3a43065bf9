// One run of the tool, from banner to report.
#pragma once

#include <cstdio>

namespace kswitch {

// Everything goes to out, nothing to an error stream; whether out could be
// written is its owner's concern (output.hpp). Returns the run's exit status:
// 1 when an exchange could not be saved, 0 otherwise.
int run(int argc, const char* const* argv, std::FILE* out);

}  // namespace kswitch
