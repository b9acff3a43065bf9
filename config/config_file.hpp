// Finding, loading and saving the board's kirwel.dat in the current directory.
#pragma once

#include <optional>
#include <string>

#include "layout.hpp"

namespace kswitch {

// The name under which kirwel.dat is found in the current directory: the
// exact name when it is a regular file, otherwise (where names tell case
// apart) the first name in byte order that equals it ignoring the case of
// A-Z, as copies from the board's own platform are often upper case.
// Directories, devices, pipes and dangling links count as absent.
std::optional<std::string> find_config_file();

// Reads the file block by block into the image, which the caller has
// zero-filled; a short file leaves the rest of the image zero, and bytes
// past the image's end are not read. False when the file cannot be opened,
// is not a regular file, or a read fails.
bool load_config(config_image& image, const std::string& path);

// Replaces the file at path with the image, atomically: afterwards the file
// holds either its old bytes or the image (followed by whatever the old file
// held past the image's end), never a mix. False when it was not replaced,
// in which case the old file is untouched and no temporary file is left.
bool save_config(const config_image& image, const std::string& path);

}  // namespace kswitch
