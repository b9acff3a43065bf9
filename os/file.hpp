// The file calls the lookup, the load and the save need, said once for
// every operating system: what each call does for its caller. How a system
// does it, and what it cannot do, is said in that system's folder (os/linux/,
// os/windows/), which the build picks; the flow that uses these calls
// (board/) is written once.
//
// Every call works relative to an open directory, never through the
// current directory's path, so the length of that path does not matter and
// a name swapped between two calls is seen rather than followed. Nothing
// here allocates: names live in fixed buffers, handles are plain values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace kswitch::os {

// A descriptor or handle as the system gives it; the flow only passes it
// on.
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
// until the save is done or refused.
struct board_handle {
  native_handle native = no_handle;
  bool writable = false;  // opened for reading and writing
};

// The replacement being written beside the board's file.
struct temp_handle {
  native_handle native = no_handle;
};

// What says that a file is the same one, unchanged: the file itself, its
// size and its time stamps (last modification and last change), in the
// system's own units. A file's id takes 128 bits on some file systems:
// file_id holds its low 64 bits, file_id_high the rest (0 where ids are
// narrower).
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t file_id = 0;
  std::uint64_t file_id_high = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  bool same_file(const file_identity& other) const {
    return device == other.device && file_id == other.file_id && file_id_high == other.file_id_high;
  }
  bool operator==(const file_identity&) const = default;
};

// ---- The lookup --------------------------------------------------------------

// Where the board's file is: the directory it was looked up in and the name
// it has there, and the directory that holds the file itself with its name
// there (the same directory and name unless a link leads elsewhere). Both
// directories are held open.
struct board_location {
  directory here;
  file_name name;
  directory home;
  file_name home_name;
  // Set by a lookup that found no file because the name is a link that
  // this system's lookup never follows, so that the run can say why.
  bool unfollowed_link = false;
};

// Looks kirwel.dat up in the directory here, which the location then holds,
// found or not: the name as the directory stores it when it leads to a
// regular file, in any case of A-Z, the exact spelling first and otherwise
// the first in byte order. A link is followed only when it could not send
// the run anywhere its maker could not write anyway (it belongs to the user
// running the tool, to the system's administrator, or to the owner of the
// file it leads to); any other link, a directory, a device, a pipe or a
// link that leads nowhere counts as no file. False when there is no file.
bool find_board(directory here, board_location& out);

// Looks the board up again in the directory where it was looked up, as
// find_board does, letting go of the directory that held the file before.
bool find_board_again(board_location& where);

// Closes the directories of a location, each handle once.
void close_location(board_location& where);

// ---- Directories ----------------------------------------------------------

// Opens a directory for lookups relative to it: "." for the current one
// (never through its full path), or a path for tools that work on a board
// elsewhere. False when it cannot be opened at all.
bool open_directory(const char* path, directory& out);

// Whether a new file may be created and later removed in the directory:
// false where the directory is marked so that a temporary file could be
// made there but never taken away again.
bool may_create_in(const directory& dir);

// Makes the directory's entries, the rename above all, durable. False when
// the system refuses; the rename has happened all the same.
bool sync_directory(const directory& dir);

void close_directory(directory& dir);

// Calls visit(name, context) for the name of every entry of dir but "." and
// "..", as the system lists them. A directory that may not be listed has
// none. for_each_entry takes any callable instead.
void list_directory(const directory& dir, void (*visit)(const char* name, void* context), void* context);
template <class Visit>
void for_each_entry(const directory& dir, Visit&& visit) {
  list_directory(
      dir, [](const char* name, void* context) { (*static_cast<std::remove_reference_t<Visit>*>(context))(name); },
      &visit);
}

// Whether two names in one directory name the same entry, as far as
// letter case goes: where the file system ignores case, so do they.
bool same_name(std::string_view a, std::string_view b);

// ---- The board's file -------------------------------------------------------

// Opens name in dir for reading, never waiting (a pipe under the name does
// not stall the open) and never following a link the lookup did not vet.
// False unless it is a regular file.
bool open_read_only(const directory& dir, const char* name, board_handle& out);

enum class open_result {
  read_write,  // opened for reading and writing, not truncated
  read_only,   // the user may not write it: opened for reading only
  busy,        // another program holds it so that it cannot be opened now: try again
  failed,      // not a regular file, or not openable at all
};
// Opens name in dir for reading and writing without truncating it, with
// every right the save will need; where the user may not write it (or the
// file is marked not to be written), for reading only.
open_result open_for_exchange(const directory& dir, const char* name, board_handle& out);

// The identity of the open file as it is now.
bool identify(const board_handle& file, file_identity& out);

// The identity of what name in dir is now, without following a link in the
// last component. False when there is nothing under the name.
bool identify_name(const directory& dir, const char* name, file_identity& out);

// The identity of the file that name in dir leads to now, following links.
// False when it leads nowhere.
bool identify_target(const directory& dir, const char* name, file_identity& out);

// Reads up to size bytes at offset, fewer only at the end of the file. -1
// on error.
long read_at(const board_handle& file, std::uint64_t offset, void* data, std::size_t size);

void close_board(board_handle& file);

// ---- The turn ---------------------------------------------------------------

// The ending of the lock file that both systems' exchanges lock, after the
// board's own name: kirwel.dat.lck.
inline constexpr char turn_file_ending[] = ".lck";

// What kept an exchange from its turn until the deadline, for the operator:
// the file beside the board that stood in the way, and why.
struct turn_obstacle {
  enum class kind {
    none,
    lock_file_held,        // another run's lock file stayed: host and process say whose
    lock_file_other_ns,    // the same, of a process in another PID namespace of this host
                           // (another container), whose id means nothing here
    lock_file_unreadable,  // a lock file that names no holder this tool can read
    // The lock file that both systems' exchanges lock (kirwel.dat.lck):
    turn_file_locked,    // another exchange held its lock
    turn_file_shut,      // it could not be opened: another program held it open
                         // without sharing it, or this user may not open it
    turn_file_unusable,  // a link (a hard link too), a directory, a device or a
                         // socket: never followed, created through or used
  };
  kind why = kind::none;
  file_name name;  // the lock file's name in the board's directory
  // Who made the lock file, as it says (lock_file_held, lock_file_other_ns):
  // any bytes but a blank, to be shown escaped.
  char host[name_capacity] = {};
  long process = 0;
};

// The lock file beside the board's file that this run made, where it made
// one (Linux: on every file system, the one lock of those that lock nothing).
struct lock_file {
  native_handle dir = no_handle;  // the directory's handle, not owned
  file_name name;
  char token[17] = {};  // what this run wrote into it, to know it again
  bool held = false;
};

// The turn as this run holds it, beside the board's open file.
struct held_turn {
  lock_file beside;
  // The lock file that both systems lock, open while its lock is held,
  // where the system keeps it here rather than with the board's file.
  native_handle turn_file = no_handle;
};

// Whom a wait for the turn tells, once it has lasted notice_after, that it
// is waiting and until when at most, so that a person at the terminal
// knows why nothing happens. The system's calls print nothing themselves.
inline constexpr auto notice_after = std::chrono::seconds(1);
struct wait_notice {
  void (*tell)(std::chrono::steady_clock::time_point deadline, const void* context) = nullptr;
  const void* context = nullptr;
};

// One exchange's wait for its turn, over every file and lock it waits for:
// each wait says so right before it pauses, and the notice is told once,
// the first time a pause comes notice_after or more after the first.
class turn_waiting {
 public:
  explicit turn_waiting(wait_notice notice = {}) : notice_(notice) {}
  void pausing(std::chrono::steady_clock::time_point deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (!paused_) {
      paused_ = true;
      first_pause_ = now;
      return;
    }
    if (told_ || now - first_pause_ < notice_after) return;
    told_ = true;
    if (notice_.tell != nullptr) notice_.tell(deadline, notice_.context);
  }

 private:
  wait_notice notice_;
  bool paused_ = false;
  bool told_ = false;
  std::chrono::steady_clock::time_point first_pause_{};
};

enum class turn_result {
  held,         // no other exchange of the board runs until release_turn and close_board
  timed_out,    // another exchange, or another program, held it until the deadline
  interrupted,  // a held interruption came while waiting (interruption_pending)
  failed,       // no turn can be had here: the save is refused
};
// Takes the board's turn, which every exchange takes before it saves: the
// exclusive lock that also keeps out the other programs that lock the
// board's file the system's usual ways, and the lock file beside it where
// the system keeps one, waiting at most until the deadline, or until an
// interruption comes. The board's file is open (file) under name in dir.
// The locks on the file are held until close_board, so through the rename;
// the lock file until release_turn. When the board was let go while
// waiting, it is opened again as on a first open: read-only or busy now,
// the turn is given up (failed, timed_out), and a board that no open
// reaches any more is closed (file no longer names an open board).
// in_the_way says what kept the run out, where a file beside the board did.
// A stale lock file, whose maker has certainly gone, is taken over, by one
// run only; one of a maker that may still run anywhere is waited for.
// Every wait tells waiting before it pauses. Both systems' exchanges take
// one turn through the lock file the other system's exchanges lock, so
// that neither is refused for the other.
turn_result take_turn(board_handle& file, const directory& dir, const char* name,
                      std::chrono::steady_clock::time_point deadline, held_turn& held, turn_obstacle& in_the_way,
                      turn_waiting& waiting);

// Lets go of what the turn holds beside the board (the lock file, if it is
// still this run's own); the locks on the board's file go with close_board.
// Safe to call when nothing is held.
void release_turn(held_turn& held);

// ---- The replacement --------------------------------------------------------

enum class create_result {
  created,
  exists,  // something is there under the name already: nothing changed
  failed,
};
// Creates name in dir, exclusively (never over anything under the name, a
// link included), for writing, private to the running user and not
// inherited by other programs. like, when given, is the board's file whose
// replacement this is: what a file system fixes only when a file is made
// (Windows' encryption) is made as like has it, or the create fails.
create_result create_private(const directory& dir, const char* name, temp_handle& out,
                             const board_handle* like = nullptr);

// Fresh bits for a temporary file's name: another run's are unlikely to be
// the same, and a clash only costs another try. Not for secrets.
std::uint64_t random_bits();

// Writes all size bytes at the temporary file's end; false on error.
bool write_all(const temp_handle& temp, const void* data, std::size_t size);

// Appends everything the board's file holds from offset on to the
// temporary file, and gives the temporary file the board's length. Holes
// in a sparse file stay holes where the system can tell them.
bool copy_tail(const board_handle& from, std::uint64_t offset, const temp_handle& to);

// Gives the temporary file what makes the board's file its own: its owner
// and group where this user may keep them, who else may use it, and the
// marks the operator gave it. False when something that must be carried
// cannot be (the group above all: its rights would go to another group),
// and the save is refused.
bool carry_identity(const board_handle& from, const temp_handle& to);

// Puts the temporary file's contents on stable storage.
bool flush(const temp_handle& temp);

// Ends the writes to the flushed temporary file: false when a write error
// shows only now. Where a close can report one late (a network file
// system), the file is closed here, before the rename; where the rename
// goes through the file's own handle (Windows), it stays open for that.
bool end_writes(temp_handle& temp);

// Closes the temporary file if it is still open; false when the close
// reports a late write error.
bool close_temp(temp_handle& temp);

// Lets go of the board's file itself right before the rename where the
// system can replace no file that is held open; the lock stays held. After
// this only close_board may be called.
void let_go_before_rename(board_handle& file);

enum class rename_result {
  done,    // temp_name now is target
  busy,    // someone holds target open for a moment: nothing changed, try again
  failed,  // nothing changed
};
// Renames temp_name over target in dir, replacing the file there in one
// step, and makes the rename durable where the file's own handle can (the
// directory's sync follows all the same). The rename goes through temp's
// handle where end_writes kept it open, so that it is this run's file that
// takes the name, through the connection that holds the lock; by name
// otherwise. The board's lock is still held, and is released only after
// the rename.
rename_result rename_over(const directory& dir, const temp_handle& temp, const char* temp_name, const char* target);

// Removes the temporary file; used only while the rename has not happened.
void remove_temp(const directory& dir, const char* temp_name);

// Removes name in dir when it is what a run of this tool leaves of a
// temporary file for the board open as board: a regular file (not a link,
// directory or anything else) of the running user's, with the rights it is
// made with or those it takes from the board right before the rename.
// Anything else under such a name is somebody else's, and stays.
void remove_leftover(const directory& dir, const char* name, const board_handle& board);

// ---- Interruptions ----------------------------------------------------------

// Called first thing in a run: from then on, what ends the process from
// outside (Ctrl-C) ends it with the status that says it was interrupted,
// never with one that reads as success. Where the system's own handling
// does so already (a signal), nothing.
void handle_interruptions();

// Holds back what would end or stop the process from outside (a key at the
// terminal, a kill, a hung-up line) and delivers what came meanwhile when
// released: held from the moment an exchange asks for its lock until it has
// let go of it, so that none of them leaves a lock behind or stops a run
// that holds one. A fault of the process's own is not held: it ends the run
// at once, as without the hold. Nor is what the system does not let a
// program put off, or what the caller set to be ignored, which stays
// ignored and is no interruption.
void hold_interruptions();
void release_interruptions();

// Whether an interruption came while held: every wait gives up at once,
// so that a key at the terminal still ends a run waiting for its turn.
bool interruption_pending();

}  // namespace kswitch::os
