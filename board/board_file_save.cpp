// Replacing kirwel.dat without ever leaving the board with a broken file,
// and without undoing what anyone else did to it.
//
// The operator usually holds the only copy of the configuration, so the new
// contents go into a fresh file beside the old one and are renamed over it
// only once they are complete and on stable storage. A crash or a full disk
// at any moment leaves either the old file or the new one, never a mix; at
// worst a temporary file stays behind (board/temp_names.hpp), which no
// later run takes for the configuration and the next exchange removes.
//
// The old file stays open, and locked against other exchanges, from before
// the load until the rename: its tail, its owner and its attributes are read
// from that open file, never by name, and right before the rename the run
// makes sure that the name still leads to it and that nobody changed it.

#include <cstring>
#include <thread>

#include "board/board_file.hpp"
#include "board/pending_file.hpp"

namespace kswitch {

// ---- Why a save is refused -----------------------------------------------------

void board_file::refuse(save_refusal::reason why, save_refusal::step at, os::system_error error,
                        os::write_barrier barrier) {
  if (refusal_.why != save_refusal::reason::none) return;
  refusal_ = {why, at, error, barrier, where_.name};
}

void board_file::refuse_turn(os::turn_result result) {
  using reason = save_refusal::reason;
  switch (result) {
    case os::turn_result::held:
    case os::turn_result::interrupted:  // the run ends as interrupted: nothing to say
      return;
    case os::turn_result::timed_out:
      // Another exchange waited for in a file beside the board is named;
      // the file's own lock, or an open that shares nothing, is another
      // program's, as every exchange takes those only once it has the
      // lock file that both systems lock.
      refuse(in_the_way_.why != os::turn_obstacle::kind::none ? reason::turn_file : reason::held_by_program);
      return;
    case os::turn_result::failed:
      break;
  }
  const os::system_error error = os::last_error();
  if (in_the_way_.why != os::turn_obstacle::kind::none) {
    refuse(reason::turn_file);
  } else if (!os::may_create_in(where_.home)) {
    refuse(reason::directory_marked);
  } else if (const os::write_barrier barrier =
                 file_.native != os::no_handle ? os::why_not_writable(file_) : os::write_barrier::none;
             barrier != os::write_barrier::none) {
    // Marked read-only while the exchange waited for its turn.
    refuse(reason::not_writable, save_refusal::step::none, os::no_error, barrier);
  } else {
    // What the turn makes beside the board, this user may not make there.
    refuse(os::is_denied(error) ? reason::directory_closed : reason::step_failed, save_refusal::step::turn, error);
  }
}

// ---- The checks before the rename --------------------------------------------

board_file::check board_file::unchanged_since_load() const {
  // The same file under the same names, of the same size and time stamps...
  os::file_identity now;
  if (!os::identify(file_, now)) return check::unreadable;
  if (!(now == loaded_identity_) || !names_lead_to(now)) return check::changed;
  // ...and the same bytes: a write of the same size within one tick of the
  // clock leaves the time stamps as they were.
  static unsigned char block[1 << 16];
  const auto* loaded = reinterpret_cast<const unsigned char*>(&as_loaded_);
  for (std::size_t at = 0; at < loaded_size_; at += sizeof block) {
    const std::size_t n = loaded_size_ - at < sizeof block ? loaded_size_ - at : sizeof block;
    const long got = os::read_at(file_, at, block, n);
    if (got < 0) return check::unreadable;
    if (got != long(n) || std::memcmp(block, loaded + at, n) != 0) return check::changed;
  }
  return check::unchanged;
}

bool board_file::names_hold_as_loaded() const {
  os::file_identity named, target;
  return os::identify_name(where_.home, where_.home_name.text, named) && named == loaded_identity_ &&
         os::identify_target(where_.here, where_.name.text, target) && target == loaded_identity_;
}

bool board_file::replace_while_unchanged(pending_file& temp) {
  const auto deadline = std::chrono::steady_clock::now() + rename_patience;
  for (;;) {
    os::forget_error();
    switch (temp.replace()) {
      case os::rename_result::done:
        return true;
      case os::rename_result::failed:
        refuse(save_refusal::reason::step_failed, save_refusal::step::rename, os::last_error());
        return false;
      case os::rename_result::busy:
        break;
    }
    // Tried again only while the file is still the one checked, so that a
    // program that writes it meanwhile keeps its edit.
    if (std::chrono::steady_clock::now() >= deadline) {
      refuse(save_refusal::reason::held_at_rename);
      return false;
    }
    std::this_thread::sleep_for(rename_retry);
    if (!names_hold_as_loaded()) {
      refuse(save_refusal::reason::changed);
      return false;
    }
  }
}

bool board_file::save(const config_image& image, file_digest* saved) {
  // Ends last: with the temporary file renamed or removed, the lock let go
  // and then, once nothing is held, the interruptions that came meanwhile
  // (held since load_for_save asked for the lock).
  struct release {
    board_file& board;
    ~release() { board.close(); }
  } at_end{*this};
  // Refused at the load already, which said why.
  if (!has_turn_) return false;
  using step = save_refusal::step;
  // Each step starts with no reason, and one that fails says its own.
  const auto failed = [this](step at) {
    refuse(save_refusal::reason::step_failed, at, os::last_error());
    return false;
  };
  // A temporary file that could never be removed again is not made at all.
  if (!os::may_create_in(where_.home)) {
    refuse(save_refusal::reason::directory_marked);
    return false;
  }

  os::forget_error();
  pending_file temp(where_.home, where_.home_name.text, file_);
  if (!temp.created()) {
    const os::system_error error = os::last_error();
    refuse(os::is_denied(error) ? save_refusal::reason::directory_closed : save_refusal::reason::step_failed,
           step::create, error);
    return false;
  }
  // The image in one write, in file order, as the load read it; a longer
  // file keeps whatever it holds past the image's end.
  os::forget_error();
  if (!os::write_all(temp.handle(), &image, sizeof image)) return failed(step::write);
  os::forget_error();
  if (!os::copy_tail(file_, config_file_size, temp.handle())) return failed(step::copy_tail);
  os::forget_error();
  if (!os::carry_identity(file_, temp.handle())) return failed(step::carry_identity);
  os::forget_error();
  if (!temp.finish()) return failed(step::flush);
  os::forget_error();
  switch (unchanged_since_load()) {
    case check::unchanged:
      break;
    case check::changed:
      refuse(save_refusal::reason::changed);
      return false;
    case check::unreadable:
      return failed(step::check);
  }
  // What the replacement holds: the image, then the tail just copied from
  // the file that is still open.
  os::forget_error();
  if (saved != nullptr && !digest(image, sizeof image, *saved)) return failed(step::check);
  os::let_go_before_rename(file_);
  if (!replace_while_unchanged(temp)) return false;
  // The rename is durable once the directory is; if this fails the new
  // contents are in place all the same, so it is not a failed save.
  os::sync_directory(where_.home);
  return true;
}

}  // namespace kswitch
