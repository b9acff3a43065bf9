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
  for (const std::size_t length : {std::size_t(1), std::size_t(10), std::size_t(200), std::size_t(239),
                                   std::size_t(240), std::size_t(247), std::size_t(255)}) {
    for (const bool two_byte : {false, true}) {
      std::string target;
      while (target.size() + (two_byte ? 2 : 1) <= std::max(length, std::size_t(2)))
        target += two_byte ? "\xC3\xA9" : "k";  // "é" after "é"
      for (const std::uint64_t random : {std::uint64_t(0), std::uint64_t(123456789), ~std::uint64_t(0)}) {
        os::file_name name;
        make_temp_name(target, random, name);
        const std::string made = name.text;
        EXPECT_LT(made.size(), os::name_capacity) << length;
        EXPECT_TRUE(is_temp_name(made, target)) << made;
        // ".<target's part>.kswitch-XXXXXX"
        const std::size_t ending = 1 + temp_marker.size() + temp_suffix_length;
        ASSERT_GT(made.size(), 1 + ending) << made;
        EXPECT_EQ(made.front(), '.');
        EXPECT_EQ(made.substr(made.size() - ending, 1 + temp_marker.size()), "." + std::string(temp_marker));
        std::string part = made.substr(1, made.size() - 1 - ending);
        if (part != target) {
          // Cut: a start of the target, whole characters, and a mark.
          ASSERT_GT(part.size(), 9u) << made;
          EXPECT_EQ(part[part.size() - 9], '~') << made;
          part.resize(part.size() - 9);
          EXPECT_EQ(target.compare(0, part.size(), part), 0) << "not the target's start: " << made;
          if (two_byte) {
            EXPECT_EQ(part.size() % 2, 0u) << "a character was cut: " << length;
          }
        }
      }
    }
  }
}

// Two boards whose long names are alike in all the bytes a temporary name
// keeps never take each other's temporary files for their own.
TEST(TempNames, LongNamesAlikeInTheirKeptBytesKeepApart) {
  const std::string one = std::string(250, 'k') + "-one";
  const std::string two = std::string(250, 'k') + "-two";
  os::file_name name;
  make_temp_name(one, 42, name);
  EXPECT_TRUE(is_temp_name(name.text, one));
  EXPECT_FALSE(is_temp_name(name.text, two)) << name.text;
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
  const std::vector<std::string> leftovers = {".kirwel.dat.kswitch-9gqpeq", ".kirwel.dat.kswitch-abc123",
                                              ".kirwel.dat.kswitch-Zz09aA"};
  const std::vector<std::string> kept = {// An earlier version's pattern, and other programs' names alike.
                                         ".kirwel.dat.abc123",
                                         ".kirwel.dat.backup",
                                         ".kirwel.dat.before",
                                         ".kirwel.dat.kswitch-abc12",
                                         ".kirwel.dat.kswitch-abc1234",
                                         ".kirwel.dat.kswitch-abc-12",
                                         ".kirwel.dat.lck",
                                         ".kirwel.datx.kswitch-abc123",
                                         ".other.dat.kswitch-abc123",
                                         "kirwel.dat",
                                         "kirwel.dat.lck",
                                         "x.kirwel.dat.kswitch-abc123",
                                         ".kirwel.dat.dotlock"};
  for (const auto& name : kept) testing::write_bytes(dir / name, {1, 2, 3});
  std::filesystem::create_directory(dir / ".kirwel.dat.kswitch-dir123");

  const std::u8string path = dir.path().u8string();
  os::directory open;
  ASSERT_TRUE(os::open_directory(reinterpret_cast<const char*>(path.c_str()), open));
  // The leftovers as a killed run leaves them: made as a save makes its
  // temporary file, and written to.
  for (const auto& name : leftovers) {
    os::temp_handle temp;
    ASSERT_EQ(os::create_private(open, name.c_str(), temp), os::create_result::created) << name;
    EXPECT_TRUE(os::write_all(temp, "abc", 3));
    EXPECT_TRUE(os::close_temp(temp));
  }
  os::board_handle board;
  ASSERT_TRUE(os::open_read_only(open, "kirwel.dat", board));
  remove_leftovers(open, "kirwel.dat", board);
  os::close_board(board);
  os::close_directory(open);

  std::vector<std::string> expected = kept;
  expected.push_back(".kirwel.dat.kswitch-dir123");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);
}

}  // namespace
}  // namespace kswitch
