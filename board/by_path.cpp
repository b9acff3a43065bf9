// Loading and saving a board named by its path, for the tools around the
// tool (the benchmark, the fuzz targets). Kept apart from the run's own
// flow, so that kswitch itself links none of it.

#include "board/by_path.hpp"

#include "board/board_file.hpp"
#include "format/ascii_case.hpp"

namespace kswitch {

namespace {

// Splits a path into its directory, copied into dir (NUL-ended), and its
// last component; false when it does not fit or names no board.
bool split_board_path(std::string_view path, char (&dir)[4096]) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view parent = slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
  if (slash == 0) parent = path.substr(0, 1);
  if (!equal_ignoring_ascii_case(name, config_file_name) || parent.size() >= sizeof dir) return false;
  parent.copy(dir, parent.size());
  dir[parent.size()] = '\0';
  return true;
}

}  // namespace

bool load_config(config_image& image, std::string_view path) {
  char dir[4096];
  static board_file board;
  return split_board_path(path, dir) && board.find(dir) && board.load(image);
}

bool save_config(const config_image& image, std::string_view path) {
  char dir[4096];
  static board_file board;
  static config_image scratch;
  scratch = config_image{};
  return split_board_path(path, dir) && board.find(dir) &&
         board.load_for_save(scratch) == board_file::loaded::with_turn && board.save(image);
}

}  // namespace kswitch
