// The few file calls that load and save share, over plain descriptors so
// that short reads, interrupted calls and errors are all seen.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kswitch::file_io {

#ifdef _WIN32
inline constexpr int read_flags = O_RDONLY | O_BINARY;
#else
// O_NONBLOCK keeps a pipe under the file's name from stalling the open;
// regular files ignore it.
inline constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

// Opens path for reading; -1 unless it is a regular file.
int open_regular_for_reading(const char* path);

// Reads up to size bytes, fewer only at the end of the file. -1 on error.
long read_up_to(int fd, void* data, std::size_t size);

// Writes all size bytes; false on error.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace kswitch::file_io
