// One run of the tool, from banner to report, or to the JSON document.
#pragma once

#include "output.hpp"
#include "print/out_buffer.hpp"

namespace kswitch {

// The report or document goes to out, standard output's buffer, the
// messages where output.hpp sends them; whether standard output could be
// written is its owner's concern (output.hpp).
// Returns what was printed and how the run ended, which output::finish
// turns into the exit status.
output::outcome run(int argc, const char* const* argv, out_buffer& out);

}  // namespace kswitch
