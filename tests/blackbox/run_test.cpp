// The run and its output: the built kswitch in a fresh directory, what it
// prints, its exit status and the bytes it leaves on disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "document/members.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using testing::as_printed;
using testing::banner;
using testing::bytes;
using testing::exchanged_output;
using testing::patterned_file;
using testing::read_bytes;
using testing::report_of;
using testing::run_result;
using testing::run_tool;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;

// A run that changes nothing leaves the file as it was, down to its file
// number and last-write time.
struct file_state {
  bytes data;
  testing::file_identity identity;
};

file_state state_of(const std::filesystem::path& file) { return {read_bytes(file), testing::identity_of(file)}; }

void expect_untouched(const file_state& before, const std::filesystem::path& file) {
  const file_state after = state_of(file);
  EXPECT_EQ(after.data, before.data);
  EXPECT_TRUE(after.identity == before.identity) << "the file was replaced or written";
}

TEST(Run, ReportOnlyRunPrintsTheSampleAndWritesNothing) {
  scratch_dir dir;
  const bytes sample = read_bytes(KSWITCH_SAMPLE);
  ASSERT_EQ(sample.size(), config_file_size);
  write_bytes(dir / "kirwel.dat", sample);
  const file_state before = state_of(dir / "kirwel.dat");
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"extra", "-fm=1", "/fm", "/helpme"},
                                               // Look-alikes of the help words and --version.
                                               {"/??", "-?", "--helpme", "--versions"}}) {
    const run_result r = run_tool(dir.path(), args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, as_printed(banner + report_of(sample)));
    expect_untouched(before, dir / "kirwel.dat");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"kirwel.dat"});
  }
}

TEST(Run, EarlyEndsPrintTheirMessagesAndTouchNothing) {
  const std::string& usage = testing::usage_text;
  const std::string every_option = testing::every_option_text();
  const std::string version = testing::version_line();
  const std::string& missing = testing::missing_option;
  const std::string& range = testing::out_of_range;
  const std::string& not_found = testing::not_found_line;
  // A JSON run that does nothing prints nothing on standard output, its
  // messages on standard error, and ends with status 1.
  const std::string json_missing = testing::as_json_messages(missing);
  const std::string json_range = testing::as_json_messages(range);
  const std::string json_not_found = testing::as_json_messages(not_found);
  const auto json_unknown = [](const char* word) {
    char line[256];
    std::snprintf(line, sizeof line, messages::unknown_option, word);
    return testing::as_json_messages(line);
  };
  struct early_case {
    std::vector<std::string> args;
    bool file_present;
    std::string out;  // after the banner, when there is one
    std::string err = "";
    int status = 0;
    bool banner_first = true;
  };
  const early_case cases[] = {
      // The help words of every platform, in any case, wherever they stand;
      // one wins over --version, which alone prints the banner and the
      // tool's version. /help and /? print the board's own usage text,
      // --help every option besides.
      {{"/help"}, true, usage},
      {{"/?"}, true, usage},
      {{"--help"}, true, every_option},
      {{"--HELP"}, true, every_option},
      {{"/fm=1", "/tm=2", "/HeLp"}, true, usage},
      {{"/Help", "/fm=1", "/tm=2"}, false, usage},
      {{"/fm=1", "/tm=4", "/?"}, true, usage},
      {{"--Help", "/fm=1", "/tm=4"}, true, every_option},
      {{"/fm=1", "--help", "/tm=2"}, true, every_option},
      {{"--version", "/?"}, true, usage},
      {{"--help", "--version"}, true, every_option},
      {{"/?", "--VERSION", "/fm=1", "/tm=2"}, true, usage},
      {{"--version"}, true, version},
      {{"--VERSION", "/fm=1", "/tm=4"}, true, version},
      {{"/fm=1", "--Version"}, false, version},
      {{"/fm=1"}, true, missing},
      {{"/tm=3"}, false, missing},
      {{"/fm=-1", "/tm=2"}, true, missing},
      {{"/fm=65535", "/tm=2"}, true, missing},
      {{"/fm=", "3"}, true, missing},
      {{"/fm=6", "/tm=0"}, true, range},
      {{"/fm=0", "/tm=-2"}, true, range},
      {{"/fm=32767", "/tm=1"}, false, range},
      {{}, false, not_found},
      {{"/fm=1", "/tm=4"}, false, not_found},
      // Help words and --version win over --json, and print as in a text
      // run, whatever else the line holds.
      {{"--json", "/help"}, true, usage},
      {{"/?", "/fm=1", "/tm=2", "--JSON"}, false, usage},
      {{"--json", "--version"}, true, version},
      {{"--Version", "/fm=1", "/tm=4", "--json"}, true, version},
      {{"--json", "--help", "extra"}, true, every_option},
      // A JSON run refuses a word it does not know before it looks for the
      // board, the leftmost such word named; a text run ignores it.
      {{"extra", "--JSON", "/helpme", "--versions"}, true, "", json_unknown("extra"), 1, false},
      {{"--json", "/fm=1", "/tm=4", "-fm=1"}, true, "", json_unknown("-fm=1"), 1, false},
      {{"--json", "/fm=1"}, true, "", json_missing, 1, false},
      {{"/tm=3", "--Json"}, false, "", json_missing, 1, false},
      {{"/fm=-1", "--json", "/tm=2"}, true, "", json_missing, 1, false},
      {{"/fm=6", "/tm=0", "--json"}, true, "", json_range, 1, false},
      {{"--JSON"}, false, "", json_not_found, 1, false},
      {{"--json", "/fm=1", "/tm=4"}, false, "", json_not_found, 1, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    scratch_dir dir;
    if (c.file_present) write_bytes(dir / "kirwel.dat", patterned_file(config_file_size));
    const file_state before = c.file_present ? state_of(dir / "kirwel.dat") : file_state{};
    const run_result r = run_tool(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.err, as_printed(c.err)) << shown;
    EXPECT_EQ(r.out, as_printed((c.banner_first ? banner : "") + c.out)) << shown;
    if (c.file_present) {
      expect_untouched(before, dir / "kirwel.dat");
      EXPECT_EQ(dir.names(), std::vector<std::string>{"kirwel.dat"}) << shown;
    } else {
      EXPECT_TRUE(dir.names().empty()) << shown;
    }
  }
}

// A JSON run that does its work prints the document alone on standard
// output, and the Switching line of an exchange on standard error; the
// exchange is saved as in a text run.
TEST(Run, JsonRunPrintsTheDocumentAloneAndSavesAsATextRun) {
  struct json_case {
    std::vector<std::string> args;
    int from, target;  // -1: no exchange
  };
  const json_case cases[] = {
      {{"--json"}, -1, -1},
      {{"/fm=0", "--json", "/tm=5"}, 0, 5},
      {{"--Json", "/tm=1", "/fm=4"}, 4, 1},
  };
  const bytes original = patterned_file(config_file_size, 8);
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    const file_state before = state_of(dir / "kirwel.dat");
    const run_result r = run_tool(dir.path(), c.args);
    const bytes expected = c.from < 0 ? original : swapped(original, c.from, c.target);
    EXPECT_EQ(r.status, 0) << shown;
    const std::string said = c.from < 0 ? "" : testing::as_json_messages(testing::switching(c.from, c.target));
    EXPECT_EQ(r.err, as_printed(said)) << shown;
    EXPECT_TRUE(r.out == as_printed(testing::json_of(expected))) << shown << ": another document";
    EXPECT_EQ(read_bytes(dir / "kirwel.dat"), expected) << shown;
    if (c.from < 0) expect_untouched(before, dir / "kirwel.dat");
    EXPECT_EQ(dir.names(), c.from < 0 ? std::vector<std::string>{"kirwel.dat"} : testing::names_after_exchange())
        << shown;
  }
}

TEST(Run, ExchangeMovesOnlyTheTwoMenusAndTwiceRestores) {
  scratch_dir dir;
  const bytes original = patterned_file(config_file_size, 3);
  write_bytes(dir / "kirwel.dat", original);

  const run_result first = run_tool(dir.path(), {"/fm=0", "/tm=5"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");
  const bytes exchanged = read_bytes(dir / "kirwel.dat");
  EXPECT_EQ(exchanged, swapped(original, 0, 5));
  for (std::size_t i = 0; i < config_file_size; ++i) {
    const auto in_menu = [i](int m) { return i >= testing::menu_at(m) && i < testing::menu_at(m + 1); };
    const bool in_menu_0 = in_menu(0), in_menu_5 = in_menu(5);
    if (!in_menu_0 && !in_menu_5) {
      ASSERT_EQ(exchanged[i], original[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(first.out, as_printed(exchanged_output(exchanged, 0, 5)));
  EXPECT_EQ(dir.names(), testing::names_after_exchange());

  const run_result second = run_tool(dir.path(), {"/tm=5", "/fm=0"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), original);
  EXPECT_EQ(second.out, as_printed(exchanged_output(original, 0, 5)));
}

TEST(Run, ExchangeReadsNumbersAsTheBoardsToolsDo) {
  struct exchange_case {
    std::vector<std::string> args;
    int from, target;
  };
  const exchange_case cases[] = {
      {{"/fm=1", "/tm=4"}, 1, 4},          {{"/fm=", "/tm=4"}, 0, 4},          {{"/FM=2x", "/Tm=3"}, 2, 3},
      {{"/fm=1", "/fm=2", "/tm=3"}, 1, 3}, {{"/fm=65537", "/tm= \t+5"}, 1, 5}, {{"/fm=2", "/tm=2"}, 2, 2},
  };
  const bytes original = patterned_file(config_file_size, 4);
  for (const auto& c : cases) {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    const run_result r = run_tool(dir.path(), c.args);
    const bytes expected = swapped(original, c.from, c.target);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, as_printed(exchanged_output(expected, c.from, c.target))) << c.args[0];
    EXPECT_EQ(read_bytes(dir / "kirwel.dat"), expected) << c.args[0];
  }
}

// A file that is not 86,400 bytes says so on standard error, in every
// mode, and standard output stays what it is for a file of that size.
TEST(Run, ShortAndLongFilesInEveryMode) {
  scratch_dir documents;
  const std::string nothing_to_change = (documents / "template.json").string();
  const std::string template_text =
      R"({"format": "kirwel.dat", "format_version": )" + std::to_string(document::version) + "}";
  write_bytes(nothing_to_change, bytes(template_text.begin(), template_text.end()));
  for (const std::size_t size : {std::size_t(0), std::size_t(100), std::size_t(80000), config_file_size,
                                 config_file_size + 1, config_file_size + 300000}) {
    const bytes original = patterned_file(size, unsigned(size) + 11);
    const std::string said = as_printed(testing::size_note(size));
    {
      scratch_dir dir;
      write_bytes(dir / "kirwel.dat", original);
      const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"});
      EXPECT_EQ(r.status, 0) << size;
      // A short file comes back full length, zero-filled; a long one keeps
      // everything after the configuration.
      const bytes expected = swapped(original, 0, 1);
      EXPECT_EQ(read_bytes(dir / "kirwel.dat"), expected) << size;
      EXPECT_EQ(r.out, as_printed(exchanged_output(expected, 0, 1))) << size;
      EXPECT_EQ(r.err, said) << size << ", exchange";
    }
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    const run_result report = run_tool(dir.path(), {});
    EXPECT_EQ(report.out, as_printed(banner + report_of(original))) << size;
    EXPECT_EQ(report.err, said) << size << ", report";
    const run_result json = run_tool(dir.path(), {"--json"});
    EXPECT_EQ(json.out, as_printed(testing::json_of(original))) << size;
    EXPECT_EQ(json.err, said) << size << ", --json";
    const run_result apply = run_tool(dir.path(), {"--apply", nothing_to_change});
    EXPECT_EQ(apply.status, 0) << size;
    EXPECT_EQ(apply.out, "") << size;
    EXPECT_EQ(apply.err, said) << size << ", --apply";
    EXPECT_EQ(read_bytes(dir / "kirwel.dat"), original) << size;
  }
}

// The save replaces the file with a new one rather than writing into it: a
// second name of the old file still holds the old bytes.
TEST(Run, ExchangeReplacesTheFileRatherThanRewritingIt) {
  scratch_dir dir, elsewhere;
  const bytes original = patterned_file(config_file_size, 7);
  write_bytes(dir / "kirwel.dat", original);
  std::filesystem::create_hard_link(dir / "kirwel.dat", elsewhere / "old.dat");
  const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=3"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), swapped(original, 0, 3));
  EXPECT_EQ(read_bytes(elsewhere / "old.dat"), original);
}

}  // namespace
}  // namespace kswitch
