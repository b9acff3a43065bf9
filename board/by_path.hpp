// Loading and saving a board named by its path, for the tools around the
// tool (benchmarks, fuzzing): loads it, or loads and then saves image over
// it, as a run would. The path's last component must be the board's name.
#pragma once

#include <string_view>

#include "format/layout.hpp"

namespace kswitch {

bool load_config(config_image& image, std::string_view path);
bool save_config(const config_image& image, std::string_view path);

}  // namespace kswitch
