// Starts a built program in a directory and collects what it prints and its
// exit status, on every platform the tests run on. Each platform's calls
// live in a file of their own (spawn_posix.cpp, spawn_windows.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kswitch::testing {

struct spawn_result {
  int status = -1;  // the exit status; 128 + the signal that ended it, on POSIX
  std::string out;  // standard output, as the program wrote it
  std::string err;  // standard error, kept whole: a sanitizer's report lands there
};

// A program given by a relative path is taken from the directory of the
// running test program, where the build puts what the tests start.
spawn_result spawn_program(const std::string& program, const std::filesystem::path& directory,
                           const std::vector<std::string>& args);

// A text as the tool prints it: its line ends are those of this platform's
// text stream.
std::string as_printed(const std::string& text);

// What tells one file from another that replaced it under the same name, and
// a write to it: the file's number and its last-write time.
struct file_identity {
  unsigned long long number = 0;
  long long written = 0;
  bool operator==(const file_identity&) const = default;
};
file_identity identity_of(const std::filesystem::path& file);

// Everything a board's directory holds, sorted, once an exchange has taken
// its turn there: the board's file under its name and, on Windows, the lock
// file beside it through which exchanges take turns, which stays. Nothing
// else may be left.
std::vector<std::string> names_after_exchange(const std::string& board = "kirwel.dat");

}  // namespace kswitch::testing
