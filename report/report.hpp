// The plain-text report of a configuration.
#pragma once

#include <cstdio>
#include <string>

#include "config/layout.hpp"

namespace kswitch {

// The whole report, each line ended by '\n'.
std::string render_report(const config_image& image);

// Writes the report to out in one block; a text stream turns '\n' into the
// platform's line end. Write errors are not the report's concern.
void print_report(const config_image& image, std::FILE* out);

}  // namespace kswitch
