// The board's kirwel.dat as one run holds it: found, loaded and saved
// (board_file_load.cpp, board_file_save.cpp).
#pragma once

#include <optional>

#include "format/layout.hpp"
#include "format/sha256.hpp"
#include "os/errors.hpp"
#include "os/file.hpp"

namespace kswitch {
class pending_file;
}

namespace kswitch {

// How long an exchange waits, in all, for another run's exchange to end.
inline constexpr auto turn_wait = std::chrono::seconds(30);

// How long the rename keeps trying, and how often, while someone holds the
// board's file open for a moment (a report, another exchange looking for its
// turn) where an open file cannot be replaced.
inline constexpr auto rename_patience = std::chrono::seconds(2);
inline constexpr auto rename_retry = std::chrono::milliseconds(10);

// Why an exchange's save was refused, for the operator: one reason, and
// what goes with it.
struct save_refusal {
  enum class reason {
    none,
    not_writable,      // the user may not write the file: barrier says why
    directory_closed,  // no replacement could be made beside it: this user may
                       // not write its directory (error says so)
    directory_marked,  // its directory is marked so that a file made there
                       // could never be removed (append-only, immutable)
    held_by_program,   // another program locked or held the file all the wait
    turn_file,         // a file beside the board kept it from its turn: board_file::in_the_way
    changed,           // another program changed the file or its name since the load
    held_at_rename,    // another program held it open all the rename's patience
    step_failed,       // a step failed: at says which, error the system's reason
  };
  enum class step {
    none,
    turn,            // taking the turn
    create,          // making the replacement beside the file
    write,           // writing the replacement
    copy_tail,       // copying what the file holds past the image
    carry_identity,  // giving the replacement the file's owner, rights and marks
    flush,           // putting the replacement on stable storage
    check,           // reading the file back to compare it with what was loaded
    rename,          // renaming the replacement over the file
  };
  reason why = reason::none;
  step at = step::none;
  os::system_error error = os::no_error;
  os::write_barrier barrier = os::write_barrier::none;
  os::file_name name;  // the board's name, as it was looked up
};

// The board's file as one run holds it: found, opened once, loaded and, in
// an exchange, kept open and locked until its replacement is in place, so
// that no other exchange and no swap of the name can come in between. An
// object of this class holds a copy of the loaded bytes (86,400 of them):
// give it static storage in a run that must not need the heap.
class board_file {
 public:
  board_file() = default;
  board_file(const board_file&) = delete;
  board_file& operator=(const board_file&) = delete;
  ~board_file() { close(); }

  // Looks kirwel.dat up in the directory (the current one by default), as
  // os::find_board does. False when there is no file.
  bool find(const char* directory = ".");

  // Opens the file found for reading only, reads it into the zero-filled
  // image and closes it again. Takes no lock and never waits. False when it
  // cannot be opened or a read fails: then there is no board to report on.
  // With whole given, also the size and SHA-256 of the whole file as read,
  // the bytes past the image read through the open file.
  bool load(config_image& image, file_digest* whole = nullptr);

  // What an exchange's load found.
  enum class loaded {
    with_turn,     // loaded, locked and still under its name: save() may replace it
    without_turn,  // save() refuses: the user may not write the file, or another
                   // run held the lock past the wait (loaded all the same), or
                   // another program held the file all the wait (loaded when a
                   // plain open for reading could still have it; else the image
                   // stays as it was)
    no_board,      // nothing to load, as for load()
  };
  // For an exchange: opens the file for reading and writing, takes its turn
  // (the lock that every exchange takes, waiting up to turn_wait for
  // another exchange), makes sure the name still leads to the file locked
  // (else opens it anew) and reads it into the zero-filled image; whole as
  // for load(). From here until close() interruptions from outside are held
  // (os::hold_interruptions); one that comes while the turn is waited for
  // ends the wait at once, and the exchange is refused. notice is told once
  // when the wait for the turn has lasted os::notice_after.
  loaded load_for_save(config_image& image, file_digest* whole = nullptr, os::wait_notice notice = {});

  // Replaces the file loaded for exchange with its turn with the image, followed by
  // whatever the file held past the image's end. The file afterwards holds
  // either its old bytes or the new ones, never a mix. Refused, with the old
  // file left exactly as it was and no temporary file left, when the file
  // may not be written, another program changed it or its name since the
  // load, or any step fails. Closes the file either way. With saved given,
  // a save that went through also gives the size and SHA-256 of the file it
  // left.
  bool save(const config_image& image, file_digest* saved = nullptr);

  // Releases the file and the directories; safe to call more than once.
  void close();

  // The size of the file the last load read, what lies past the image
  // included; none when no load since the last find read the file.
  std::optional<std::uint64_t> size_found() const { return size_found_; }

  // The name the file was found under in the directory looked in (until
  // the next find or close).
  const char* name() const { return where_.name.text; }

  // When the last exchange was refused because a file beside the board
  // kept it from its turn (another run's lock file that stayed until the
  // wait ran out, or the lock file that one system's turn lives on): which
  // file, and why, for the operator, who may have to remove it. Null
  // otherwise; kept until the next find.
  const os::turn_obstacle* in_the_way() const {
    return in_the_way_.why != os::turn_obstacle::kind::none ? &in_the_way_ : nullptr;
  }

  // Why the last exchange's save was refused (reason none where it was not,
  // or where an interruption ended its wait); kept until the next find.
  const save_refusal& refusal() const { return refusal_; }

  // Whether the last find found no file because the name is a link that
  // this system's lookup never follows (kept until the next find).
  bool found_unfollowed_link() const { return link_in_the_way_; }

 private:
  enum class turn { held, refused, no_board };
  // The steps of load_for_save.
  turn take_turn(std::chrono::steady_clock::time_point deadline);
  turn open_writable(std::chrono::steady_clock::time_point deadline);
  bool lock(std::chrono::steady_clock::time_point deadline);
  bool names_lead_to_open_file() const;
  // Says why the save is refused; the first reason said is the one kept.
  void refuse(save_refusal::reason why, save_refusal::step at = save_refusal::step::none,
              os::system_error error = os::no_error, os::write_barrier barrier = os::write_barrier::none);
  // Says why the turn was not had, from what take_turn left.
  void refuse_turn(os::turn_result result);
  bool look_up_again();
  bool read_into(config_image& image, bool for_exchange, file_digest* whole);
  // The digest of the image's first image_bytes and, when those are all of
  // it, of what the open file holds past the image.
  bool digest(const config_image& image, std::size_t image_bytes, file_digest& out) const;

  // The steps of save.
  enum class check { unchanged, changed, unreadable };
  check unchanged_since_load() const;
  // Whether both names still lead to the file as it was loaded, times and
  // size included; asked by name, for after the file was let go.
  bool names_hold_as_loaded() const;
  // True once the rename is done; else the reason is said.
  bool replace_while_unchanged(pending_file& temp);
  // Whether the name looked up, and the name it leads to, both still lead
  // to file.
  bool names_lead_to(const os::file_identity& file) const;

  os::board_location where_;
  os::board_handle file_;
  os::file_identity loaded_identity_;
  std::size_t loaded_size_ = 0;  // bytes the load found, at most the image's size
  bool has_turn_ = false;
  bool holding_interruptions_ = false;
  os::held_turn turn_;
  os::turn_obstacle in_the_way_;
  os::turn_waiting waiting_;
  save_refusal refusal_;
  bool link_in_the_way_ = false;
  std::optional<std::uint64_t> size_found_;
  config_image as_loaded_;
};

}  // namespace kswitch
