// The file calls the lookup, the load and the save need, one set per
// operating system: the flow that uses them (board/) is written once, and
// each system's folder (os/linux/, os/windows/, chosen by the build) does
// only what its system does differently.
//
// Every call works relative to an open directory, never through the
// current directory's path: on POSIX through the directory's descriptor, on
// Windows through a full path built from the directory's handle (which
// keeps the directory from being renamed meanwhile). So the length of the
// current directory's path does not matter and a name swapped between two
// calls is seen rather than followed. Nothing
// here allocates: names live in fixed buffers, handles are plain values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kswitch::os {

// A descriptor or handle as the platform gives it; the flow only passes it
// on. Each platform stores what it needs in it (a file descriptor, a HANDLE).
using native_handle = std::intptr_t;
inline constexpr native_handle no_handle = -1;

// Room for one name inside a directory, with its NUL: any name a symbolic
// link may lead to, and a temporary name built from the board's name.
inline constexpr std::size_t name_capacity = 256;
struct file_name {
  char text[name_capacity] = {};
};

// An open directory: the current one, or the one that holds the board's
// file when a symbolic link leads elsewhere.
struct directory {
  native_handle native = no_handle;
};

// The board's file, opened once for the load and, in an exchange, kept
// open and locked through the save. On Windows the handle names a slot
// that holds the file: it is let go while the run waits for its turn and
// right before the rename, and opened again by name in between.
struct board_handle {
  native_handle native = no_handle;
  bool writable = false;  // opened for reading and writing
};

// The replacement being written beside the board's file.
struct temp_handle {
  native_handle native = no_handle;
};

// What says that a file is the same one, unchanged: the file itself
// (device and inode, or volume and file index), its size and its time
// stamps (modification and change, in nanoseconds or the platform's units).
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  bool same_file(const file_identity& other) const { return device == other.device && file_id == other.file_id; }
  bool operator==(const file_identity&) const = default;
};

// ---- The lookup --------------------------------------------------------------

// Where the board's file is: the directory it was looked up in and the name
// it has there, and the directory that holds the file itself with its name
// there (the same directory and name unless a symbolic link leads
// elsewhere). Both directories are held open; home shares here's handle
// when they are the same directory, so a run needs no more descriptors than
// it must.
struct board_location {
  directory here;
  file_name name;
  directory home;
  file_name home_name;
};

// Looks kirwel.dat up in the directory here, which the location then holds,
// found or not: the exact name when it leads to a regular file, else (where names tell case apart) the first
// name in byte order that equals it ignoring the case of A-Z. A symbolic
// link is followed only when it belongs to the user running the tool, to
// root, or to the owner of the file it finally leads to, each link of a
// chain alike; any other link, a directory, device, pipe or dangling link
// counts as no file. On Windows the exact name is looked up (the file
// system ignores case) and a link is left to the system, as for any open:
// home is the directory looked in. False when there is no file.
bool find_board(directory here, board_location& out);

// Closes the directories of a location, each handle once.
void close_location(board_location& where);

// ---- Directories ----------------------------------------------------------

// Opens a directory for lookups relative to it: "." for the current one
// (never through its full path), or a path for tools that work on a board
// elsewhere. False when it cannot be opened at all.
bool open_directory(const char* path, directory& out);

// Whether a new file may be created and later removed in the directory: false
// where the directory is marked append-only or immutable, in which a
// temporary file could be made but never taken away again. Always true on
// Windows, which has no such marks.
bool may_create_in(const directory& dir);

// Makes the directory's entries, the rename above all, durable. False when
// the system refuses; the rename has happened all the same. Nothing to do
// on Windows, where the rename itself returns only once it is on disk.
bool sync_directory(const directory& dir);

void close_directory(directory& dir);

// ---- The board's file -------------------------------------------------------

// Opens name in dir for reading, never waiting (a pipe under the name does
// not stall the open) and never following a symbolic link in the last
// component: the lookup has already followed and vetted every link (on
// Windows the system follows a link as for any open). False unless it is a
// regular file.
bool open_read_only(const directory& dir, const char* name, board_handle& out);

enum class open_result {
  read_write,  // opened for reading and writing, not truncated
  read_only,   // the user may not write it: opened for reading only
  failed,      // not a regular file, or not openable at all
};
// Opens name in dir for reading and writing without truncating it; where
// the user may not write it, for reading only (out.writable tells which).
// On Windows delete access is asked for as well, as the rename will need
// it, and a file with the read-only attribute counts as one the user may
// not write.
open_result open_for_exchange(const directory& dir, const char* name, board_handle& out);

enum class lock_result {
  locked,       // this run holds the only exclusive lock on the board
  unsupported,  // the file system cannot lock (some network mounts): a lock file must do
  timed_out,    // another run held it until the deadline
  failed,
};
// An exclusive lock that every exchange on the board must take, waiting at
// most until the deadline. POSIX: both an open-file-description lock (fcntl)
// and flock() on the board's open file (not on the process), so that a
// program locking either way is waited for; where the file system offers
// only one of them, that one (unsupported only when it offers neither);
// released when the handle is closed. Windows: a byte-range lock on a lock
// file beside the board (its name and ".lck", hidden, never removed), which
// file servers enforce for every machine; the board's file is let go while
// the run waits and opened again by name, and the lock is released by
// close_board.
lock_result lock_exclusive(const board_handle& file, std::chrono::steady_clock::time_point deadline);

// ---- The lock file, where the file system locks nothing ----------------------

// Who holds a lock file, as it says: the host and the process id it was
// made by. Unreadable when it says nothing this tool can read.
struct lock_holder {
  file_name lock_name;  // the lock file's name in the board's directory
  bool readable = false;
  char host[name_capacity] = {};
  long process = 0;
};

// A lock file beside the board's file, ".<target>.dotlock", held by this run.
struct lock_file {
  native_handle dir = no_handle;  // the directory's handle, not owned
  file_name name;
  char token[17] = {};  // what this run wrote into it, to know it again
  bool held = false;
};

enum class lock_file_result {
  held,       // this run made the lock file: no other exchange runs
  timed_out,  // another's lock file stayed until the deadline; holder says whose
  failed,     // no lock file can be made here (the directory is not writable)
};
// Serialises exchanges where the file system has no locks: creates the lock
// file exclusively with this host's name and this process's id in it,
// waiting at most until the deadline for one that is there. One made on
// this host by a process that no longer runs is stale and is taken over,
// by one run only. Windows: never needed (failed).
lock_file_result take_lock_file(const directory& dir, const char* target,
                                std::chrono::steady_clock::time_point deadline, lock_file& out, lock_holder& holder);

// Removes the lock file if it is still this run's own; safe to call when
// none is held.
void release_lock_file(lock_file& lock);

// The identity of the open file as it is now.
bool identify(const board_handle& file, file_identity& out);

// The identity of what name in dir is now, without following a symbolic
// link in the last component. False when there is nothing under the name.
bool identify_name(const directory& dir, const char* name, file_identity& out);

// The identity of the file that name in dir leads to now, following
// symbolic links. False when it leads nowhere.
bool identify_target(const directory& dir, const char* name, file_identity& out);

// Reads up to size bytes at offset, fewer only at the end of the file. -1
// on error.
long read_at(const board_handle& file, std::uint64_t offset, void* data, std::size_t size);

void close_board(board_handle& file);

// ---- The replacement --------------------------------------------------------

// Creates a fresh file in dir under a name of its own, ".<target>.XXXXXX"
// (created exclusively, readable and writable by its owner only, not
// inherited by other programs; on Windows by an access list of its own that
// takes nothing from the folder), and writes that name to temp_name.
bool create_temp(const directory& dir, const char* target, temp_handle& out, file_name& temp_name);

// Writes all size bytes at the temporary file's end; false on error.
bool write_all(const temp_handle& temp, const void* data, std::size_t size);

// Appends everything the board's file holds from offset on to the
// temporary file, and gives the temporary file the board's length. Holes
// in a sparse file stay holes where the file system keeps them (POSIX; on
// Windows the tail is copied as it reads, holes as zeros).
bool copy_tail(const board_handle& from, std::uint64_t offset, const temp_handle& to);

// Gives the temporary file what makes the board's file its own: on POSIX
// Gives the temporary file what makes the board's file its own: on POSIX
// the owner where it may be set (else it is the saving user's) and the
// group, the extended attributes of the "user." space and the access ACL
// exactly (none when the board has none, whatever the directory's default
// ACL gave the new file), then the permission bits; on Windows its hidden,
// system and not-indexed attributes, archive always (the contents are new),
// and its security descriptor. False when something that must be carried
// cannot be, the group above all (its rights would go to another group),
// and the save is refused.
bool carry_identity(const board_handle& from, const temp_handle& to);

// Puts the temporary file's contents on stable storage.
bool flush(const temp_handle& temp);

// Closes the temporary file; false when the close reports a late write
// error.
bool close_temp(temp_handle& temp);

// Lets go of the board's file itself right before the rename, where the
// platform can replace no file that is held open (Windows: its handle is
// closed, the lock stays held); nothing on POSIX, where the open file keeps
// its lock through the rename. After this only close_board may be called.
void let_go_before_rename(board_handle& file);

enum class rename_result {
  done,    // temp_name now is target
  busy,    // someone holds target open for a moment (Windows): nothing changed
  failed,  // nothing changed
};
// Renames temp_name over target in dir, replacing the file there in one
// step. The temporary file is already closed; the board's lock is still
// held, and is released only after the rename.
rename_result rename_over(const directory& dir, const char* temp_name, const char* target);

// Removes the temporary file; used only while the rename has not happened.
void remove_temp(const directory& dir, const char* temp_name);

// Removes what earlier runs left of their temporary files beside target
// (names of exactly the pattern ".<target>.XXXXXX", regular files only;
// nothing else). Called only while this run holds the lock every exchange
// must take, so that no other run can be writing one. A directory that may
// not be listed keeps them.
void remove_leftovers(const directory& dir, const char* target);

// ---- Interruptions ----------------------------------------------------------

// Holds back the signals (POSIX) or console events (Windows: Ctrl-C,
// Ctrl-Break) that end or stop the process from outside, and delivers the
// ones that came meanwhile when released: a save interrupted by them either
// completes or leaves nothing. Signals a fault raises are not held, nor on
// Windows a console that is closed or a session that ends, which the
// system does not let a program put off.
void hold_interruptions();
void release_interruptions();

}  // namespace kswitch::os
