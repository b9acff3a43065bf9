// Helpers shared by the tests: scratch directories and whole-file bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "format/layout.hpp"

namespace kswitch::testing {

using bytes = std::vector<unsigned char>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the test ends.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of everything in the directory, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

bytes read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const bytes& data);

inline bytes image_bytes(const config_image& image) {
  const auto* p = reinterpret_cast<const unsigned char*>(&image);
  return bytes(p, p + sizeof image);
}

// Where menu m's record starts in the file, and how long it is, as the
// layout has them (format/layout.hpp checks them against the file's own
// numbers).
constexpr std::size_t menu_record_bytes = sizeof(menu_record);
constexpr std::size_t menu_at(int m) { return offsetof(config_image, menus) + menu_record_bytes * std::size_t(m); }

// Every byte is distinct from its neighbours and no text holds a NUL, so a
// byte that moves, or a field that is read too far, shows.
bytes patterned_file(std::size_t size, unsigned seed = 1);

}  // namespace kswitch::testing
