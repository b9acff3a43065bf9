// Why a call of os/file.hpp failed, in the system's own terms, so that a
// refused save can say so (os/linux/errors.cpp, os/windows/errors.cpp).
#pragma once

#include <cstddef>

#include "os/file.hpp"

namespace kswitch::os {

// The reason the system gave for the last call of this thread that failed
// (errno, or Windows' last error); 0 for none.
using system_error = unsigned long;
inline constexpr system_error no_error = 0;

// Forgets the reason of an earlier call, so that a step that fails without
// one (a file that shrank under a copy) says none rather than another's.
void forget_error();
system_error last_error();

// Whether the reason is that this user may not do what was asked (the
// rights on a file or directory, its access list).
bool is_denied(system_error error);

// The system's own words for the reason, NUL-ended, cut to size: outside
// text, to be shown escaped.
void describe_error(system_error error, char* out, std::size_t size);

// What keeps a file that could be opened for reading only from being
// written, as far as the system can tell.
enum class write_barrier {
  none,             // nothing this system can tell
  rights,           // its permissions or access list, for this user
  read_only_mark,   // its read-only attribute
  immutable,        // marked immutable or append-only
  read_only_mount,  // on a file system mounted read-only
};
write_barrier why_not_writable(const board_handle& file);

}  // namespace kswitch::os
