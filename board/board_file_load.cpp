// Finding the board's file, opening it (with its turn, for an exchange) and
// loading it.

#include <cstring>

#include "board/board_file.hpp"
#include "board/temp_names.hpp"
#include "os/poll.hpp"

namespace kswitch {

bool board_file::find(const char* directory) {
  close();
  in_the_way_ = {};
  refusal_ = {};
  link_in_the_way_ = false;
  size_found_.reset();
  os::directory here;
  if (!os::open_directory(directory, here)) return false;
  const bool found = os::find_board(here, where_);
  link_in_the_way_ = !found && where_.unfollowed_link;
  return found;
}

bool board_file::read_into(config_image& image, bool for_exchange, file_digest* whole) {
  // The identity is taken before the read, so that a change made while the
  // load reads is seen by the check before the save.
  if (!os::identify(file_, loaded_identity_)) return false;
  size_found_ = loaded_identity_.size;
  // One read of the whole image, in file order. A file that ends early
  // leaves the rest of the image zero; bytes past its end are the save's
  // to copy, never read into the image.
  const long got = os::read_at(file_, 0, &image, sizeof image);
  // A read error would leave a half-filled image, which an exchange would
  // then write back over the board's file: refuse it instead.
  if (got < 0) return false;
  loaded_size_ = std::size_t(got);
  if (whole != nullptr && !digest(image, loaded_size_, *whole)) return false;
  // Only an exchange compares the file with what it loaded, right before
  // its rename; a report keeps no copy.
  if (for_exchange) std::memcpy(&as_loaded_, &image, sizeof image);
  return true;
}

bool board_file::digest(const config_image& image, std::size_t image_bytes, file_digest& out) const {
  sha256 hash;
  hash.update(&image, image_bytes);
  std::uint64_t size = image_bytes;
  if (image_bytes == sizeof image) {
    static unsigned char block[1 << 16];
    for (;;) {
      const long got = os::read_at(file_, size, block, sizeof block);
      if (got < 0) return false;
      if (got == 0) break;
      hash.update(block, std::size_t(got));
      size += std::uint64_t(got);
    }
  }
  out.size = size;
  hash.finish(out.sha256);
  return true;
}

bool board_file::load(config_image& image, file_digest* whole) {
  if (!os::open_read_only(where_.home, where_.home_name.text, file_)) return false;
  const bool ok = read_into(image, false, whole);
  close();
  return ok;
}

board_file::loaded board_file::load_for_save(config_image& image, file_digest* whole, os::wait_notice notice) {
  // From the moment the run asks for its lock until it has let go of it,
  // nothing from outside ends or stops it: no lock file, empty or whole, is
  // left behind, and no stopped run keeps the others waiting.
  if (!holding_interruptions_) os::hold_interruptions();
  holding_interruptions_ = true;
  waiting_ = os::turn_waiting(notice);
  const turn had = take_turn(std::chrono::steady_clock::now() + turn_wait);
  // Busy all the wait, the board may not even open for reading: the save
  // is refused all the same, and the image is never shown then.
  const bool nothing_to_read = had == turn::refused && file_.native == os::no_handle;
  if (had == turn::no_board || (!nothing_to_read && !read_into(image, true, whole))) {
    close();
    return loaded::no_board;
  }
  has_turn_ = had == turn::held;
  if (!has_turn_) return loaded::without_turn;
  // No other exchange can be writing a temporary file now: what earlier
  // runs left behind (killed, or the machine down) goes.
  remove_leftovers(where_.home, where_.home_name.text, file_);
  return loaded::with_turn;
}

board_file::turn board_file::take_turn(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (const turn opened = open_writable(deadline); opened != turn::held) return opened;
    if (!lock(deadline)) return turn::refused;
    if (names_lead_to_open_file()) return turn::held;
    // The lock is on the open file, not on its name: the run that held it
    // before has renamed its replacement over the name since this one
    // opened it. The file to change is the new one; out of time, the file
    // is loaded as it is, and the save refused.
    if (std::chrono::steady_clock::now() >= deadline) {
      refuse(save_refusal::reason::held_by_program);
      return turn::refused;
    }
    if (!look_up_again()) return turn::no_board;
  }
}

board_file::turn board_file::open_writable(std::chrono::steady_clock::time_point deadline) {
  turn opened = turn::no_board;
  // Held by another program for now: waited for like a lock.
  const os::poll_end end = os::poll_until(deadline, &waiting_, [&] {
    switch (os::open_for_exchange(where_.home, where_.home_name.text, file_)) {
      case os::open_result::read_write:
        opened = turn::held;
        return os::attempt::over;
      case os::open_result::read_only:
        // Loaded all the same, as for a report; the save is refused.
        refuse(save_refusal::reason::not_writable, save_refusal::step::none, os::no_error, os::why_not_writable(file_));
        opened = turn::refused;
        return os::attempt::over;
      case os::open_result::busy:
        return os::attempt::again;
      case os::open_result::failed:
        break;
    }
    opened = turn::no_board;
    return os::attempt::over;
  });
  switch (end) {
    case os::poll_end::over:
      return opened;
    case os::poll_end::interrupted:
      return turn::refused;
    case os::poll_end::timed_out:
      break;
  }
  // Out of time, the exchange is refused as for a lock not had in time,
  // with what a plain open for reading gets of the file, if anything.
  refuse(save_refusal::reason::held_by_program);
  os::open_read_only(where_.home, where_.home_name.text, file_);
  return turn::refused;
}

bool board_file::lock(std::chrono::steady_clock::time_point deadline) {
  os::forget_error();
  const os::turn_result result =
      os::take_turn(file_, where_.home, where_.home_name.text, deadline, turn_, in_the_way_, waiting_);
  refuse_turn(result);
  return result == os::turn_result::held;
}

bool board_file::names_lead_to_open_file() const {
  os::file_identity locked;
  return os::identify(file_, locked) && names_lead_to(locked);
}

bool board_file::names_lead_to(const os::file_identity& file) const {
  os::file_identity named, target;
  return os::identify_name(where_.home, where_.home_name.text, named) && named.same_file(file) &&
         os::identify_target(where_.here, where_.name.text, target) && target.same_file(file);
}

bool board_file::look_up_again() {
  os::release_turn(turn_);
  os::close_board(file_);
  // Links vetted again, as on the first lookup.
  return os::find_board_again(where_);
}

void board_file::close() {
  // After the rename, or the save's failure, and before the directory goes.
  os::release_turn(turn_);
  os::close_board(file_);
  os::close_location(where_);
  where_ = {};
  has_turn_ = false;
  loaded_size_ = 0;
  // Nothing is held any more: what came meanwhile takes effect now.
  if (holding_interruptions_) {
    holding_interruptions_ = false;
    os::release_interruptions();
  }
}

}  // namespace kswitch
