// The board's file in process (board/): the load of a file of any size,
// the lookup of its name, and the save by path, through a link too.
#include "board/board_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "board/by_path.hpp"
#include "support.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::patterned_file;
using testing::read_bytes;
using testing::scratch_dir;
using testing::write_bytes;

// Runs the test inside a scratch directory, as the tool runs in the board's.
class BoardFile : public ::testing::Test {
 protected:
  BoardFile() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~BoardFile() override { std::filesystem::current_path(previous_); }

  std::unique_ptr<config_image> load() {
    auto image = std::make_unique<config_image>();
    loaded_ = load_config(*image, "kirwel.dat");
    return image;
  }

  scratch_dir dir_;
  std::filesystem::path previous_;
  bool loaded_ = false;
};

TEST_F(BoardFile, LoadTakesThePrefixAndZeroFillsTheRest) {
  for (const std::size_t size :
       {std::size_t(0), std::size_t(1), header_size, std::size_t(8004 + 1104 * 3 + 7), testing::menu_at(1),
        config_file_size - 1, config_file_size, config_file_size + 4096}) {
    const bytes file = patterned_file(size, unsigned(size));
    write_bytes("kirwel.dat", file);
    const auto image = load();
    ASSERT_TRUE(loaded_) << size;
    const bytes got = testing::image_bytes(*image);
    const std::size_t kept = std::min(size, config_file_size);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(kept), file.begin())) << size;
    EXPECT_TRUE(std::all_of(got.begin() + long(kept), got.end(), [](unsigned char b) { return b == 0; })) << size;
  }
}

// The digest a document names its file by covers the whole file: a short
// one as it is, a long one with every byte past the image (more than one
// block of the read that takes them), for the report's load and the
// exchange's alike.
TEST_F(BoardFile, LoadDigestsTheWholeFileAsRead) {
  for (const std::size_t size : {std::size_t(0), std::size_t(100), config_file_size, config_file_size + 150000}) {
    const bytes file = patterned_file(size, 40);
    write_bytes("kirwel.dat", file);
    sha256 hash;
    hash.update(file.data(), file.size());
    file_digest want;
    hash.finish(want.sha256);
    for (const bool exchange : {false, true}) {
      auto image = std::make_unique<config_image>();
      board_file board;
      file_digest got;
      ASSERT_TRUE(board.find());
      ASSERT_TRUE(exchange ? board.load_for_save(*image, &got) == board_file::loaded::with_turn
                           : board.load(*image, &got));
      board.close();
      EXPECT_EQ(got.size, size) << size;
      EXPECT_EQ(std::memcmp(got.sha256, want.sha256, sha256_size), 0) << size << (exchange ? ", exchange" : "");
    }
  }
}

TEST_F(BoardFile, MissingOrUnopenableFileLeavesTheImageUntouched) {
  for (const char* what : {"nothing", "directory", "fifo"}) {
    scratch_dir other;
    std::filesystem::current_path(other.path());
    if (std::string_view(what) == "directory") std::filesystem::create_directory("kirwel.dat");
    if (std::string_view(what) == "fifo") ::mkfifo("kirwel.dat", 0600);  // must not stall the open
    config_image image;
    std::memset(&image, 0x5A, sizeof image);
    EXPECT_FALSE(load_config(image, "kirwel.dat")) << what;
    const bytes got = testing::image_bytes(image);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](unsigned char b) { return b == 0x5A; })) << what;
    std::filesystem::current_path(dir_.path());
  }
}

// The name the lookup settles on, or "" when it finds none.
std::string found_name() {
  static board_file board;
  const std::string name = board.find() ? board.name() : "";
  board.close();
  return name;
}

TEST_F(BoardFile, LookupPrefersTheExactNameThenAnyCaseAndSkipsNonFiles) {
  EXPECT_EQ(found_name(), "");

  std::filesystem::create_directory("kirwel.dat");  // not a file: does not count
  EXPECT_EQ(found_name(), "");
  write_bytes("Kirwel.Dat", {1});
  write_bytes("KIRWEL.DAT", {2});
  write_bytes("kirwel.dat.bak", {3});
  std::filesystem::create_symlink("nowhere", "KIRWEL.DAt");  // dangling: does not count
  EXPECT_EQ(found_name(), "KIRWEL.DAT");                     // first in byte order

  std::filesystem::remove("kirwel.dat");
  write_bytes("kirwel.dat", {4});
  EXPECT_EQ(found_name(), "kirwel.dat");
}

TEST_F(BoardFile, LookupFollowsALinkToAFile) {
  write_bytes("board.cfg", {1});
  std::filesystem::create_symlink("board.cfg", "kirwel.dat");
  EXPECT_EQ(found_name(), "kirwel.dat");
}

TEST_F(BoardFile, SaveRoundTripsEveryByteAndKeepsTheMode) {
  const bytes file = patterned_file(config_file_size);
  write_bytes("kirwel.dat", file);
  ::chmod("kirwel.dat", 0640);
  const auto image = load();
  ASSERT_TRUE(loaded_);
  ASSERT_TRUE(save_config(*image, "kirwel.dat"));
  EXPECT_EQ(read_bytes("kirwel.dat"), file);
  struct stat st {};
  ASSERT_EQ(::stat("kirwel.dat", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Beside it, the lock file that both systems' exchanges lock, which stays,
  // with the board's permissions.
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"kirwel.dat", "kirwel.dat.lck"}));
  ASSERT_EQ(::stat("kirwel.dat.lck", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(BoardFile, SaveKeepsATailAndFillsAShortFile) {
  const bytes long_file = patterned_file(config_file_size + 70000, 7);
  write_bytes("kirwel.dat", long_file);
  auto image = load();
  image->menus[0].cost[0].set(1);
  ASSERT_TRUE(save_config(*image, "kirwel.dat"));
  bytes expected = long_file;
  std::copy_n(testing::image_bytes(*image).begin(), config_file_size, expected.begin());
  EXPECT_EQ(read_bytes("kirwel.dat"), expected);

  const bytes short_file = patterned_file(9000, 8);
  write_bytes("kirwel.dat", short_file);
  image = load();
  ASSERT_TRUE(save_config(*image, "kirwel.dat"));
  expected = short_file;
  expected.resize(config_file_size, 0);
  EXPECT_EQ(read_bytes("kirwel.dat"), expected);
}

TEST_F(BoardFile, SaveThroughALinkReplacesItsTargetAndKeepsTheLink) {
  std::filesystem::create_directory("real");
  write_bytes("real/board.cfg", patterned_file(config_file_size));
  std::filesystem::create_symlink("real/board.cfg", "kirwel.dat");
  auto image = load();
  image->header.sysop.set("New Sysop");
  ASSERT_TRUE(save_config(*image, "kirwel.dat"));
  EXPECT_TRUE(std::filesystem::is_symlink("kirwel.dat"));
  EXPECT_EQ(read_bytes("real/board.cfg"), testing::image_bytes(*image));
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"kirwel.dat", "real"}));
  EXPECT_EQ(std::filesystem::directory_iterator("real")->path().filename(), "board.cfg");
}

}  // namespace
}  // namespace kswitch
