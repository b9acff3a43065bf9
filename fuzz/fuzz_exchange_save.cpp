// A file of any size and two menus, exchanged and saved. The saved file must
// be the old one, zero-filled to the image's size when shorter, with exactly
// the two menu records exchanged and everything past the image kept; and
// the save must leave nothing else in the directory.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/menu_switch.hpp"
#include "board/board_file.hpp"
#include "board/by_path.hpp"
#include "fuzz_support.hpp"

namespace {

// Where menu m sits in the file, and how long the file's image is, as
// format/layout.hpp has them.
constexpr std::size_t menu_offset(int m) { return kswitch::testing::menu_at(m); }
constexpr std::size_t menu_bytes = kswitch::testing::menu_record_bytes;
constexpr std::size_t file_bytes = kswitch::config_file_size;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kswitch;
  using fuzz::check;
  if (size == 0) return 0;
  // The first byte picks the two menus, all 36 pairs; the rest is the file.
  const int from = data[0] % 6, target = data[0] / 6 % 6;
  const fuzz::bytes original(data + 1, data + size);

  const std::string path = fuzz::board_path();
  ::unlink(path.c_str());
  testing::write_bytes(path, original);

  // As a run does it: the file found, opened and locked, loaded, saved.
  static board_file board;
  static config_image image;
  image = config_image{};
  check(board.find(fuzz::scratch().path().c_str()), "the lookup missed a regular file");
  check(board.load_for_save(image) == board_file::loaded::with_turn, "the load for an exchange refused a regular file");
  check(swap_menus(image, from, target), "swap_menus refused two menus in range");
  check(board.save(image), "the save failed in a writable directory");

  fuzz::bytes expected = original;
  if (expected.size() < file_bytes) expected.resize(file_bytes, 0);
  std::swap_ranges(expected.begin() + long(menu_offset(from)), expected.begin() + long(menu_offset(from) + menu_bytes),
                   expected.begin() + long(menu_offset(target)));

  const fuzz::bytes saved = testing::read_bytes(path);
  check(saved.size() == expected.size(), original.size() < file_bytes
                                             ? "a short file did not come back as long as the image"
                                             : "a long file changed its length");
  const auto differ = std::mismatch(saved.begin(), saved.end(), expected.begin());
  if (differ.first != saved.end()) {
    const std::size_t at = std::size_t(differ.first - saved.begin());
    const bool in_menus = (at >= menu_offset(from) && at < menu_offset(from) + menu_bytes) ||
                          (at >= menu_offset(target) && at < menu_offset(target) + menu_bytes);
    fuzz::fail("saved byte " + std::to_string(at) +
               (at >= file_bytes ? " of the tail differs"
                : in_menus       ? " of an exchanged menu differs"
                                 : " outside the exchanged menus changed") +
               " (menus " + std::to_string(from) + " and " + std::to_string(target) + ", file of " +
               std::to_string(original.size()) + " bytes)");
  }
  // The lock file of the turn stays; nothing else does.
  check(fuzz::scratch().names() ==
            std::vector<std::string>{"kirwel.dat", std::string("kirwel.dat") + os::turn_file_ending},
        "the save left a file beside kirwel.dat");
  return 0;
}
