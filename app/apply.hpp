// --apply FILE: a JSON document, as --json prints it and edited since,
// applied to the board with the exchange's save.
#pragma once

#include "board/board_file.hpp"
#include "command_line.hpp"
#include "output.hpp"
#include "print/out_buffer.hpp"

namespace kswitch {

// Reads and checks the whole document first, every problem said on its own
// line, before the board is even looked for; then loads the board as an
// exchange does (with --dry-run, as a report does: no lock), refuses it when
// the document names a source that the board's file no longer is, writes
// the fields whose value differs into the image and saves it, or lets the
// board go unsaved when nothing differs. Only then, with the lock let go,
// one line a change on out. The image and the board are the run's own
// static ones.
output::ending apply(const command_line& request, config_image& image, board_file& board, out_buffer& out,
                     const output::message_sink& says);

}  // namespace kswitch
