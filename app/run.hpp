// One run of the tool, from banner to report, or to the JSON document.
#pragma once

#include <cstdio>

#include "output.hpp"

namespace kswitch {

// The report or document goes to out, the messages where output.hpp sends
// them; whether out could be written is its owner's concern (output.hpp).
// Returns what was printed and how the run ended, which output::finish
// turns into the exit status.
output::outcome run(int argc, const char* const* argv, std::FILE* out);

}  // namespace kswitch
