// What the fuzz targets share: a private scratch directory for the file they
// write and load, whole-file reads and writes, and a check that stops the run
// with a message, which libFuzzer records as a crash with its input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kswitch::fuzz {

using bytes = std::vector<unsigned char>;

// A directory made with mkdtemp under $TMPDIR (or /tmp) the first time it is
// asked for, used by this process alone and removed with its contents when
// the process exits.
const std::string& scratch_dir();

// Names of everything in the scratch directory, sorted.
std::vector<std::string> scratch_names();

void write_file(const std::string& path, const unsigned char* data, std::size_t size);
bytes read_file(const std::string& path);

// Prints what went wrong and aborts.
[[noreturn]] void fail(std::string_view what);

inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

}  // namespace kswitch::fuzz
