// Two operators change the board at the same moment, on every platform:
// each run waits for the other's save and loads what it left, so both
// changes are on disk, and each report shows what that run saved. A
// document printed before another program changed the board is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "document/members.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::exchanged_output;
using testing::read_bytes;
using testing::run_result;
using testing::scratch_dir;
using testing::swapped;

// A template document (no source) that renames the sysop, and the file as
// it is after it.
const std::string sysop_document = R"({"format": "kirwel.dat", "format_version": )" +
                                   std::to_string(document::version) + R"(, "general": {"sysop": "Both Landed"}})";
bytes with_sysop(bytes file) {
  config_image image;
  std::memcpy(&image, file.data(), sizeof image);
  image.header.sysop.set("Both Landed");
  std::memcpy(file.data(), &image, sizeof image);
  return file;
}

// One of two runs started at the same moment on one board: its arguments
// (the word document stands for sysop_document's path), what it does to a
// file on its own, and whether out is what it prints when its save left
// saved.
struct racer {
  std::vector<std::string> args;
  std::function<bytes(bytes)> change;
  std::function<bool(const std::string& out, const bytes& saved)> prints;
};

racer exchange(int from, int target) {
  return {{"/fm=" + std::to_string(from), "/tm=" + std::to_string(target)},
          [=](bytes file) { return swapped(std::move(file), from, target); },
          [=](const std::string& out, const bytes& saved) {
            return out == testing::as_printed(exchanged_output(saved, from, target));
          }};
}

// The apply prints the change it made, whatever the other run did.
racer apply_sysop() {
  return {{"--apply", "document"}, with_sysop, [](const std::string& out, const bytes&) {
            return out.starts_with("general.sysop: ") && out.ends_with(testing::as_printed(" -> \"Both Landed\"\n"));
          }};
}

// Each pair takes turns: the second to get the turn loads what the first
// saved, so the board ends with both changes, and the two runs' output
// shows one order of the two saves (the first saved its change alone).
// A long tail keeps each save busy for longer, so that the two meet.
TEST(SaveAmongOthers, TwoRunsAtOnceBothLand) {
  struct race {
    const char* what;
    unsigned seed;
    racer first, second;
  };
  const race races[] = {
      {"pairs of exchanges", 21, exchange(0, 1), exchange(2, 3)},
      {"pairs of an apply and an exchange", 22, apply_sysop(), exchange(0, 1)},
  };
  const scratch_dir documents;
  testing::write_bytes(documents / "doc.json", bytes(sysop_document.begin(), sysop_document.end()));
  const auto arguments = [&](const racer& r) {
    std::vector<std::string> args = r.args;
    for (auto& a : args)
      if (a == "document") a = (documents / "doc.json").string();
    return args;
  };
  for (const race& c : races) {
    SCOPED_TRACE(c.what);
    const bytes original = testing::patterned_file(config_file_size + 300000, c.seed);
    const bytes first_alone = c.first.change(original), second_alone = c.second.change(original);
    const bytes both = c.second.change(first_alone);
    ASSERT_EQ(both, c.first.change(second_alone)) << "the two changes depend on their order";
    int lost = 0;
    for (int attempt = 0; attempt < testing::race_attempts; ++attempt) {
      scratch_dir dir;
      testing::write_bytes(dir / "kirwel.dat", original);
      testing::started_tool first(dir.path(), arguments(c.first));
      testing::started_tool second(dir.path(), arguments(c.second));
      const run_result a = first.wait(), b = second.wait();
      ASSERT_EQ(a.status, 0) << a.out << a.err;
      ASSERT_EQ(b.status, 0) << b.out << b.err;
      // Each says the board's size, which is not 86,400 bytes.
      EXPECT_EQ(a.err + b.err,
                testing::as_printed(testing::size_note(original.size()) + testing::size_note(original.size())));
      if (read_bytes(dir / "kirwel.dat") != both) ++lost;
      const bool first_then_second = c.first.prints(a.out, first_alone) && c.second.prints(b.out, both);
      const bool second_then_first = c.second.prints(b.out, second_alone) && c.first.prints(a.out, both);
      EXPECT_TRUE(first_then_second || second_then_first)
          << "attempt " << attempt << ": the two runs' output shows neither order";
      EXPECT_EQ(dir.names(), testing::names_after_exchange());
    }
    EXPECT_EQ(lost, 0) << "of " << testing::race_attempts << " " << c.what << ", one was lost this often";
  }
}

// A document printed before another program changed one byte of the board
// is refused, and that byte stays; a template, which names no source, applies
// to the board as the other program left it.
TEST(SaveAmongOthers, ApplyOfADocumentPrintedBeforeAnotherProgramsChangeIsRefused) {
  const bytes original = testing::patterned_file(config_file_size, 23);
  scratch_dir dir, documents;
  testing::write_bytes(dir / "kirwel.dat", original);
  const run_result printed = testing::run_tool(dir.path(), {"--json"});
  ASSERT_EQ(printed.status, 0);
  bytes others = original;
  others[testing::menu_at(2) + 5] ^= 0x5A;  // a byte of a menu, which the document does not edit
  testing::write_bytes(dir / "kirwel.dat", others);
  nlohmann::ordered_json edited = nlohmann::ordered_json::parse(printed.out);
  edited["general"]["sysop"] = "Both Landed";
  const std::string text = edited.dump(2);
  testing::write_bytes(documents / "printed.json", bytes(text.begin(), text.end()));
  const run_result refused = testing::run_tool(dir.path(), {"--apply", (documents / "printed.json").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, testing::as_printed(std::string(messages::prefix) + messages::changed_since_printed));
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), others);

  testing::write_bytes(documents / "template.json", bytes(sysop_document.begin(), sysop_document.end()));
  const run_result applied = testing::run_tool(dir.path(), {"--apply", (documents / "template.json").string()});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), with_sysop(others));
}

}  // namespace
}  // namespace kswitch
