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

bool board_file::unchanged_since_load() const {
  // The same file under the same names, of the same size and time stamps...
  os::file_identity now;
  if (!os::identify(file_, now) || !(now == loaded_identity_) || !names_lead_to(now)) return false;
  // ...and the same bytes: a write of the same size within one tick of the
  // clock leaves the time stamps as they were.
  static unsigned char block[1 << 16];
  const auto* loaded = reinterpret_cast<const unsigned char*>(&as_loaded_);
  for (std::size_t at = 0; at < loaded_size_; at += sizeof block) {
    const std::size_t n = loaded_size_ - at < sizeof block ? loaded_size_ - at : sizeof block;
    if (os::read_at(file_, at, block, n) != long(n) || std::memcmp(block, loaded + at, n) != 0) return false;
  }
  return true;
}

bool board_file::names_hold_as_loaded() const {
  os::file_identity named, target;
  return os::identify_name(where_.home, where_.home_name.text, named) && named == loaded_identity_ &&
         os::identify_target(where_.here, where_.name.text, target) && target == loaded_identity_;
}

bool board_file::replace_while_unchanged(pending_file& temp) const {
  const auto deadline = std::chrono::steady_clock::now() + rename_patience;
  for (;;) {
    switch (temp.replace()) {
      case os::rename_result::done:
        return true;
      case os::rename_result::failed:
        return false;
      case os::rename_result::busy:
        break;
    }
    // Tried again only while the file is still the one checked, so that a
    // program that writes it meanwhile keeps its edit.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(rename_retry);
    if (!names_hold_as_loaded()) return false;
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
  if (!has_turn_) return false;
  // A temporary file that could never be removed again is not made at all.
  if (!os::may_create_in(where_.home)) return false;

  pending_file temp(where_.home, where_.home_name.text, file_);
  if (!temp.created()) return false;
  // The image in one write, in file order, as the load read it; a longer
  // file keeps whatever it holds past the image's end.
  if (!os::write_all(temp.handle(), &image, sizeof image) || !os::copy_tail(file_, config_file_size, temp.handle()) ||
      !os::carry_identity(file_, temp.handle()) || !temp.finish())
    return false;
  if (!unchanged_since_load()) return false;
  // What the replacement holds: the image, then the tail just copied from
  // the file that is still open.
  if (saved != nullptr && !digest(image, sizeof image, *saved)) return false;
  os::let_go_before_rename(file_);
  if (!replace_while_unchanged(temp)) return false;
  // The rename is durable once the directory is; if this fails the new
  // contents are in place all the same, so it is not a failed save.
  os::sync_directory(where_.home);
  return true;
}

}  // namespace kswitch
