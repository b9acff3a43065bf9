// The lookup: which file a run takes for kirwel.dat, and what it takes for
// no board at all.
#include "lookup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch {
namespace {

using testing::as_printed;
using testing::bytes;
using testing::exchanged_output;
using testing::patterned_file;
using testing::read_bytes;
using testing::run_result;
using testing::run_tool;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;

TEST(Lookup, FileNamedInAnotherCaseIsFoundAndSavedUnderItsOwnName) {
  for (const std::string name : {"KIRWEL.DAT", "Kirwel.Dat"}) {
    scratch_dir dir;
    const bytes original = patterned_file(config_file_size, 5);
    write_bytes(dir / name, original);
    const run_result r = run_tool(dir.path(), {"/fm=3", "/tm=2"});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, as_printed(exchanged_output(swapped(original, 3, 2), 3, 2))) << name;
    EXPECT_EQ(dir.names(), testing::names_after_exchange(name));
    EXPECT_EQ(read_bytes(dir / name), swapped(original, 3, 2)) << name;
  }
}

// A kirwel.dat that is no readable regular file counts as missing, for a
// report and an exchange alike: the banner and "Cannot find kirwel.dat",
// status 0, never a hang, and nothing in the directory changes, not even its
// times. A directory is no board on every platform; the other rows are the
// platform's own.
TEST(Lookup, NameThatIsNoUsableBoardCountsAsMissing) {
  const bytes board = patterned_file(config_file_size, 23);
  std::vector<testing::no_board_case> cases = {
      {"a directory, with a board inside",
       [&](const scratch_dir& d) {
         std::filesystem::create_directory(d / "kirwel.dat");
         write_bytes(d / "kirwel.dat" / "inside", board);
       }},
  };
  for (auto& c : testing::platform_no_board_cases()) cases.push_back(std::move(c));
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/fm=0", "/tm=1"}}) {
      const std::string what = c.what + (args.empty() ? ", report only" : ", exchange");
      scratch_dir dir;
      c.make(dir);
      const testing::dir_state before = testing::snapshot(dir.path());
      const run_result r = run_tool(dir.path(), args, c.options);
      EXPECT_FALSE(r.signaled) << what << ": hung or ended by a signal";
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(r.out, as_printed(testing::cannot_find)) << what;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_TRUE(testing::snapshot(dir.path()) == before)
          << what << ": now " << names_in(testing::snapshot(dir.path()));
    }
  }
}

}  // namespace
}  // namespace kswitch
