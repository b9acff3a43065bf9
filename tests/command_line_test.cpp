#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kswitch {
namespace {

command_line scan(std::vector<const char*> args) {
  // Index 0 is the program's name, so the words under test start at index 1. The vector ends with
  // its last word, not with a null pointer as main's argv does, so the scan has to stop by the
  // count.
  args.insert(args.begin(), "kswitch");
  // The vector dies on return, but the words are string literals, so a pointer to one kept in the
  // result stays valid.
  return scan_arguments(int(args.size()), args.data());
}

TEST(CommandLine, ScanTable) {
  struct scan_case {
    std::vector<const char*> args;
    bool help, version;
    int from, target;
    bool json = false;
  };
  // 0x0F and 0x1D (octal 035) are '/' and '=' with bit 0x20 cleared: a fold that set this bit in
  // every byte would take those words for /help and /fm=1. A result of -1 stands for a number not
  // given and also for a given -1.
  const scan_case cases[] = {
      {{}, false, false, -1, -1},
      {{"/fm=1", "/tm=4"}, false, false, 1, 4},
      {{"/tm=4", "/fm=1"}, false, false, 1, 4},
      {{"/FM=3", "/Tm=2"}, false, false, 3, 2},
      {{"/fm=1", "/fm=2", "/tm=3"}, false, false, 1, 3},  // leftmost repeat wins
      {{"/tm=5", "/tm=0", "/fm=2"}, false, false, 2, 5},
      {{"/fm=-1", "/tm=2"}, false, false, -1, 2},
      {{"/fm=", "/tm=4"}, false, false, 0, 4},
      {{"/fm=2x", "/tm=3"}, false, false, 2, 3},
      {{"/fm=", "3"}, false, false, 0, -1},
      {{"/helpme", "-fm=1", "fm=2", "/fm", "/f"}, false, false, -1, -1},
      {{"/help"}, true, false, -1, -1},
      {{"/HELP", "/fm=1", "/tm=2"}, true, false, -1, -1},
      {{"/fm=1", "/tm=2", "/Help"}, true, false, -1, -1},
      {{"/fm=1", "/help", "/tm=2"}, true, false, -1, 2},  // the scan stops at /help
      {{"\x0Fhelp", "/fm\0351"}, false, false, -1, -1},   // only A-Z fold: these are no /help, /fm=
      {{"/hElP", ""}, true, false, -1, -1},
      // The help words of other systems, each a whole argument with A-Z folded.
      {{"/?"}, true, false, -1, -1},
      {{"/fm=1", "/tm=2", "/?"}, true, false, -1, -1},
      {{"--help"}, true, false, -1, -1},
      {{"--HeLP", "/fm=1", "/tm=2"}, true, false, -1, -1},
      {{"/??", "/?x", "?", "-?", "--help=1", "-help", "--hel", "---help", "--help "}, false, false, -1, -1},
      {{"--version"}, false, true, -1, -1},
      {{"/fm=1", "--VERSION", "/tm=2"}, false, true, 1, 2},
      {{"--version", "/?"}, true, false, -1, -1},  // a help word wins, wherever it stands
      {{"--help", "--version"}, true, false, -1, -1},
      {{"/help", "--Version", "/fm=1"}, true, false, -1, 1},
      {{"--versions", "-version", "--v", "/version"}, false, false, -1, -1},
      // --json, a whole argument with A-Z folded, wherever it stands.
      {{"--json"}, false, false, -1, -1, true},
      {{"/fm=1", "--JSON", "/tm=2"}, false, false, 1, 2, true},
      {{"--Json", "--version"}, false, true, -1, -1, true},
      {{"--json", "/?"}, true, false, -1, -1},  // a help word wins
      {{"/help", "--json"}, true, false, -1, -1},
      {{"--jsonx", "-json", "/json", "--js", "--json=1", "json"}, false, false, -1, -1},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    const command_line r = scan(c.args);
    EXPECT_EQ(r.help, c.help) << shown;
    // A row that expects help has its other columns left uncompared, so the numbers written there
    // pin nothing down.
    if (!c.help) {
      EXPECT_EQ(r.version, c.version) << shown;
      EXPECT_EQ(r.json, c.json) << shown;
      EXPECT_EQ(r.from_menu, c.from) << shown;
      EXPECT_EQ(r.target_menu, c.target) << shown;
    }
  }
}

// The word after --apply is its document, whatever it says: never an option,
// not even a help word. The leftmost --apply wins; an --apply with nothing
// after it has no document.
TEST(CommandLine, ApplyTakesTheNextWordAsItsDocument) {
  struct apply_case {
    std::vector<const char*> args;
    const char* document;  // null: none
    bool without_document = false, dry_run = false, json = false, menu_words = false, help = false;
  };
  // With --apply three times and then c, the first takes the second as its document, the third is
  // an option again and takes c, and the leftmost document stays. In the row with /fm=1 and /tm=2
  // only the latter is still a menu word.
  const apply_case cases[] = {
      {{"--apply", "board.json"}, "board.json"},
      {{"--APPLY", "-", "--dry-run"}, "-", false, true},
      {{"--Dry-Run", "--apply", "x"}, "x", false, true},
      {{"--apply", "--json"}, "--json"},
      {{"--apply", "/fm=1", "/tm=2"}, "/fm=1", false, false, false, true},
      {{"--apply", "/help"}, "/help"},
      {{"--apply", "a", "--apply", "b"}, "a"},
      {{"--apply", "--apply", "--apply", "c"}, "--apply"},
      {{"--apply", "a", "--apply"}, "a"},
      {{"x", "--apply"}, nullptr, true},
      {{"--dry-run"}, nullptr, false, true},
      {{"--json", "--apply", "d"}, "d", false, false, true},
      {{"/fm=-1", "--apply", "d"}, "d", false, false, false, true},
      {{"--apply", "d", "/?"}, nullptr, false, false, false, false, true},  // a help word wins
      {{"--apply=d", "-apply", "--applyx", "--dryrun"}, nullptr},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    const command_line r = scan(c.args);
    EXPECT_EQ(r.help, c.help) << shown;
    if (c.help) continue;
    // EXPECT_STREQ compares characters, and a null pointer equals only another null, so no
    // document and an empty one stay distinct.
    EXPECT_STREQ(r.apply, c.document) << shown;
    EXPECT_EQ(r.apply_without_document, c.without_document) << shown;
    EXPECT_EQ(r.dry_run, c.dry_run) << shown;
    EXPECT_EQ(r.json, c.json) << shown;
    EXPECT_EQ(r.menu_words, c.menu_words) << shown;
    // This holds even for /fm=-1, whose value is the one for not given; menu_words is what tells
    // the two apart.
    EXPECT_EQ(r.from_menu, menu_not_given) << shown;
  }
}

// Which usage text a help word asks for (every option only for --help,
// the board's own for /help and /?, the help word met first from the right
// deciding), and the leftmost word that is no option, which a run of
// --json or --apply refuses: a document's name is none, and /fm= and /tm=
// are options whatever follows them.
TEST(CommandLine, HelpWordsAndWordsNotKnown) {
  struct word_case {
    std::vector<const char*> args;
    bool every_option;
    const char* unknown;  // null: none
  };
  const word_case cases[] = {
      {{"--help"}, true, nullptr},
      {{"--HELP", "/fm=1"}, true, nullptr},
      {{"/help"}, false, nullptr},
      {{"/?", "--json"}, false, nullptr},
      {{"--help", "/help"}, false, nullptr},
      {{"/help", "--help"}, true, nullptr},
      {{"--json"}, false, nullptr},
      {{"--apply", "doc.json", "--dry-run"}, false, nullptr},
      {{"--apply", "--dryrun"}, false, nullptr},
      {{"/fm=1x", "/TM=", "--VERSION", "--Json"}, false, nullptr},
      {{"--apply", "doc.json", "--dryrun"}, false, "--dryrun"},
      {{"-n", "--apply", "doc.json", "extra"}, false, "-n"},
      {{"--json", "", "x"}, false, ""},
      {{"--dry-run=yes", "--dry_run", "-dry-run", "/dry-run"}, false, "--dry-run=yes"},
      {{"/helpme", "--versions", "--json"}, false, "/helpme"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    const command_line r = scan(c.args);
    EXPECT_EQ(r.every_option, c.every_option) << shown;
    EXPECT_STREQ(r.unknown, c.unknown) << shown;
  }
}

TEST(CommandLine, NumberReadingTable) {
  struct number_case {
    const char* text;
    int value;
  };
  // The result is the low 16 bits read as signed, never clamped: 65535 is 0xFFFF and gives -1,
  // 32768 is 0x8000 and gives -32768, and 4294967301 is 2^32 + 5 and gives 5. Only blanks and tabs
  // are skipped in front, then one sign at most, and reading ends at the first character that is
  // no digit.
  const number_case cases[] = {
      {"", 0},           {"3", 3},          {"  \t 4", 4},     {"+5", 5},           {"-1", -1},
      {"-0", 0},         {"007", 7},        {"12abc", 12},     {"x9", 0},           {"+-3", 0},
      {"--3", 0},        {" - 3", 0},       {"\n3", 0},        {"\v3", 0},          {"\r3", 0},
      {"3 4", 3},        {"65535", -1},     {"65536", 0},      {"65537", 1},        {"32768", -32768},
      {"-32769", 32767}, {"4294967296", 0}, {"4294967301", 5}, {"-4294967297", -1}, {"99999999999999999999", -1},
  };  // the last: 10^20 - 1 wraps to 0x630FFFFF
  for (const auto& c : cases) {
    EXPECT_EQ(read_menu_number(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kswitch
