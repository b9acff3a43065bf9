/*
 * Writes one line on standard error when a loaded board's size differs from the image's; an
 * unknown or exact size prints nothing.
 */
#include "board_size.hpp"

#include <cstdio>

#include "messages.hpp"

namespace kswitch {

void say_size(const board_file& board) {
  if (!board.size_found() || *board.size_found() == config_file_size) return;
  const std::uint64_t size = *board.size_found();
  std::fputs(messages::prefix, stderr);
  std::fprintf(stderr, size < config_file_size ? messages::board_short : messages::board_long,
               static_cast<unsigned long long>(size));
}

}  // namespace kswitch
