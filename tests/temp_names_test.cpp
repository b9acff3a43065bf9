// The save's temporary names: what a run makes is what a later run's sweep
// recognises, for every length of the board's name, and nothing else is.
#include "board/temp_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.hpp"

namespace kswitch {
namespace {

TEST(TempNames, MadeNamesAreRecognisedForEveryLengthOfTarget) {
  // Up to the longest name a directory holds; a target too long to leave
  // room for the rest is cut, and its cut never splits a character.
  for (const std::size_t length :
       {std::size_t(1), std::size_t(10), std::size_t(200), std::size_t(247), std::size_t(248), std::size_t(255)}) {
    for (const bool two_byte : {false, true}) {
      std::string target;
      while (target.size() + (two_byte ? 2 : 1) <= length) target += two_byte ? "\xC3\xA9" : "k";  // "é" after "é"
      for (const std::uint64_t random : {std::uint64_t(0), std::uint64_t(123456789), ~std::uint64_t(0)}) {
        os::file_name name;
        make_temp_name(target, random, name);
        const std::string made = name.text;
        EXPECT_LT(made.size(), os::name_capacity) << length;
        EXPECT_TRUE(is_temp_name(made, target)) << made;
        EXPECT_EQ(made.front(), '.');
        const std::string kept = made.substr(1, made.size() - 2 - temp_suffix_length);
        EXPECT_EQ(target.compare(0, kept.size(), kept), 0) << "not the target's start: " << made;
        if (two_byte) {
          EXPECT_EQ(kept.size() % 2, 0u) << "a character was cut: " << length;
        }
      }
    }
  }
}

TEST(TempNames, FreshBitsGiveFreshNames) {
  os::file_name a, b;
  make_temp_name("kirwel.dat", 1, a);
  make_temp_name("kirwel.dat", 2, b);
  EXPECT_NE(std::string(a.text), std::string(b.text));
}

// What a sweep beside kirwel.dat removes: names of exactly the pattern, and
// of files alone; the board, its lock files and anything that merely looks
// alike stay.
TEST(TempNames, SweepRemovesExactlyThePatternsRegularFiles) {
  testing::scratch_dir dir;
  const std::vector<std::string> leftovers = {".kirwel.dat.9gqpeq", ".kirwel.dat.abc123", ".kirwel.dat.Zz09aA"};
  const std::vector<std::string> kept = {
      ".kirwel.dat.abc12", ".kirwel.dat.abc1234", ".kirwel.dat.abc-12", ".kirwel.dat.lck",    ".kirwel.datx.abc123",
      ".other.dat.abc123", "kirwel.dat",          "kirwel.dat.lck",     "xkirwel.dat.abc123", ".kirwel.dat.dotlock",
  };
  for (const auto& name : leftovers) testing::write_bytes(dir / name, {1, 2, 3});
  for (const auto& name : kept) testing::write_bytes(dir / name, {1, 2, 3});
  std::filesystem::create_directory(dir / ".kirwel.dat.dir123");

  const std::u8string path = dir.path().u8string();
  os::directory open;
  ASSERT_TRUE(os::open_directory(reinterpret_cast<const char*>(path.c_str()), open));
  remove_leftovers(open, "kirwel.dat");
  os::close_directory(open);

  std::vector<std::string> expected = kept;
  expected.push_back(".kirwel.dat.dir123");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);
}

}  // namespace
}  // namespace kswitch
