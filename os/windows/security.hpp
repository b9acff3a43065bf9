// Who may use a file on Windows: the private access list a replacement is
// written under, and the board's own, which the replacement and the lock
// file get (with the saver in it).
#pragma once

#include <windows.h>

namespace kswitch::os::windows {

// A self-relative security descriptor, in a buffer of the largest size the
// system gives one.
union security_buffer {
  SECURITY_DESCRIPTOR_RELATIVE header;
  unsigned char bytes[1 << 16];
};

// A security descriptor that lets the running user alone use a file, with
// nothing inherited from the directory. False when the user cannot be had
// from the process's token.
bool private_to_user(SECURITY_DESCRIPTOR& out);

// The access list of what a run makes for the board's users (the lock
// file, the replacement), as a descriptor to create a file with: the open
// board's own list, and where that list does not let the running user
// write it (the user may all the same: under wine the right comes from the
// host's group bits, which no entry shows), an entry that lets this user
// read, write and delete it besides. So the user who saves the board, and
// with that entry under wine every user of the saver's group, may use what
// the run made as they could use the board.
bool access_list_of(HANDLE board, security_buffer& out);

// Gives to the board's access list as access_list_of makes it, and the
// owner and group where this user may set them, that from has. False when
// the access list cannot be given.
bool carry_security(HANDLE from, HANDLE to);

// Whether the open file (opened with READ_CONTROL) is what a killed run of
// this user leaves of a replacement of board: owned by the user, and with
// the rights a save gives it: still as private as private_to_user made it,
// its access list letting nobody else in, or with the board's own list,
// which carry_security gives it right before the rename.
bool is_leftover_of(HANDLE file, HANDLE board);

}  // namespace kswitch::os::windows
