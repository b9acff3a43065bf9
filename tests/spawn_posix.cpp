#include <sys/stat.h>

#include "process.hpp"
#include "spawn.hpp"

namespace kswitch::testing {

// The POSIX runner with its plain options: output captured, no limits, the
// tests' own user.
spawn_result spawn_program(const std::string& program, const std::filesystem::path& directory,
                           const std::vector<std::string>& args) {
  const process_result r = run_process(program, directory.string(), args);
  return {r.status, r.out, r.err};
}

std::string as_printed(const std::string& text) { return text; }

file_identity identity_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {static_cast<unsigned long long>(st.st_ino),
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The lock is on the board's file itself.
std::vector<std::string> names_after_exchange(const std::string& board) { return {board}; }

}  // namespace kswitch::testing
