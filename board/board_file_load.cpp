// Finding the board's file, opening it (locked, for an exchange) and loading it.

#include <cstring>

#include "board/board_file.hpp"

namespace kswitch {

namespace {

using os::lock_result;
using os::open_result;

// The board's bytes as the file holds them, block by block in file order.
// The file ending early leaves the rest zero: a read at or past the end
// delivers nothing.
template <class Block>
bool read_block(const os::board_handle& file, std::uint64_t& offset, Block& block, std::size_t& got) {
  const long n = os::read_at(file, offset, &block, sizeof block);
  if (n < 0) return false;
  offset += sizeof block;
  got += std::size_t(n);
  return true;
}

}  // namespace

bool board_file::find(const char* directory) {
  close();
  lock_file_stayed_ = false;
  os::directory here;
  if (!os::open_directory(directory, here)) return false;
  return os::find_board(here, where_);
}

bool board_file::read_into(config_image& image, bool for_exchange) {
  // The identity is taken before the first read, so that a change made while
  // the load reads is seen by the check before the save.
  if (!os::identify(file_, loaded_identity_)) return false;
  std::uint64_t offset = 0;
  std::size_t got = 0;
  bool ok = read_block(file_, offset, image.header, got);
  for (auto& library : image.libraries) ok = ok && read_block(file_, offset, library, got);
  ok = ok && read_block(file_, offset, image.menus, got);
  ok = ok && read_block(file_, offset, image.extra_download_paths, got);
  // A read error would leave a half-filled image, which an exchange would
  // then write back over the board's file: refuse it instead.
  if (!ok) return false;
  loaded_size_ = got;
  // Only an exchange compares the file with what it loaded, right before
  // its rename; a report keeps no copy.
  if (for_exchange) std::memcpy(&as_loaded_, &image, sizeof image);
  return true;
}

bool board_file::load(config_image& image) {
  if (!os::open_read_only(where_.home, where_.home_name.text, file_)) return false;
  const bool ok = read_into(image, false);
  close();
  return ok;
}

bool board_file::names_lead_to(const os::file_identity& file) const {
  os::file_identity named, target;
  return os::identify_name(where_.home, where_.home_name.text, named) && named.same_file(file) &&
         os::identify_target(where_.here, where_.name.text, target) && target.same_file(file);
}

bool board_file::open_for_exchange() {
  const auto deadline = std::chrono::steady_clock::now() + exchange_wait;
  for (;;) {
    switch (os::open_for_exchange(where_.home, where_.home_name.text, file_)) {
      case open_result::failed:
        return false;
      case open_result::read_only:
        // Loaded all the same, as for a report; the save is refused.
        may_save_ = false;
        return true;
      case open_result::read_write:
        break;
    }
    switch (os::lock_exclusive(file_, deadline)) {
      case lock_result::timed_out:
      case lock_result::failed:
        may_save_ = false;
        return true;
      case lock_result::unsupported:
        // Some network file systems cannot lock: exchanges take turns
        // through a lock file beside the board instead.
        if (!take_lock_file(deadline)) {
          may_save_ = false;
          return true;
        }
        break;
      case lock_result::locked:
        break;
    }
    // The lock is on the open file, not on its name: the run that held it
    // before may have renamed its replacement over the name since this one
    // opened it. Then the file to change is the new one.
    os::file_identity locked;
    if (os::identify(file_, locked) && names_lead_to(locked)) {
      // No other exchange can be writing a temporary file now: what earlier
      // runs left behind (killed, or the machine down) goes.
      os::remove_leftovers(where_.home, where_.home_name.text);
      may_save_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Out of time: loaded as it is, and the save is refused, as for a
      // lock not had in time.
      may_save_ = false;
      return true;
    }
    os::release_lock_file(lock_file_);
    os::close_board(file_);
    // Looked up afresh in the same directory, links vetted again.
    const os::directory here = where_.here;
    if (where_.home.native != here.native) os::close_directory(where_.home);
    where_ = {};
    if (!os::find_board(here, where_)) return false;
  }
}

bool board_file::load_for_exchange(config_image& image) {
  if (!open_for_exchange()) {
    close();
    return false;
  }
  if (!read_into(image, true)) {
    close();
    return false;
  }
  return true;
}

bool board_file::take_lock_file(std::chrono::steady_clock::time_point deadline) {
  // A lock file that could never be removed again is not made at all: the
  // save would be refused there anyway.
  if (!os::may_create_in(where_.home)) return false;
  switch (os::take_lock_file(where_.home, where_.home_name.text, deadline, lock_file_, holder_)) {
    case os::lock_file_result::held:
      return true;
    case os::lock_file_result::timed_out:
      lock_file_stayed_ = true;
      return false;
    case os::lock_file_result::failed:
      return false;
  }
  return false;
}

void board_file::close() {
  // After the rename, or the save's failure, and before the directory goes.
  os::release_lock_file(lock_file_);
  os::close_board(file_);
  os::close_location(where_);
  where_ = {};
  may_save_ = false;
  loaded_size_ = 0;
}

}  // namespace kswitch
