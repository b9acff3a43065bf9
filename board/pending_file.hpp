// The replacement beside the board's file, until it replaces it. Whatever
// goes wrong, leaving the scope removes it; once the rename has been done,
// nothing does, so the new file is never unlinked after it took the name.
#pragma once

#include "board/temp_names.hpp"
#include "os/file.hpp"

namespace kswitch {

class pending_file {
 public:
  // Creates the temporary file beside target in dir, under a fresh name: a
  // name that is taken, by a leftover or by another run, just means the
  // next one. board is target's open file, which the replacement is made
  // like where that can only be done at its creation.
  pending_file(const os::directory& dir, const char* target, const os::board_handle& board)
      : dir_(dir), target_(target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      make_temp_name(target_, os::random_bits(), name_);
      switch (os::create_private(dir_, name_.text, temp_, &board)) {
        case os::create_result::created:
          created_ = true;
          return;
        case os::create_result::exists:
          continue;
        case os::create_result::failed:
          return;
      }
    }
  }
  pending_file(const pending_file&) = delete;
  pending_file& operator=(const pending_file&) = delete;
  ~pending_file() {
    if (!created_) return;
    os::close_temp(temp_);
    if (!committed_) os::remove_temp(dir_, name_.text);
  }

  bool created() const { return created_; }
  const os::temp_handle& handle() const { return temp_; }

  // Makes the contents durable and ends the writes: a write error that
  // only the flush or a close reports still fails the save.
  bool finish() { return os::flush(temp_) && os::end_writes(temp_); }

  // The one step that changes what the board's name holds.
  os::rename_result replace() {
    const auto result = os::rename_over(dir_, temp_, name_.text, target_);
    committed_ = result == os::rename_result::done;
    return result;
  }

 private:
  const os::directory& dir_;
  const char* target_;
  os::temp_handle temp_;
  os::file_name name_;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace kswitch
