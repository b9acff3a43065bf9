// Two operators change the board at the same moment, on every platform:
// each run waits for the other's save and loads what it left, so both
// changes are on disk, and each report shows what that run saved. A
// document printed before another program changed the board is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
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

TEST(SaveAmongOthers, TwoExchangesAtOnceBothLand) {
  // A long tail keeps each save busy for longer, so that the two meet.
  const bytes original = testing::patterned_file(config_file_size + 300000, 21);
  const bytes both = swapped(swapped(original, 0, 1), 2, 3);
  int lost = 0;
  for (int attempt = 0; attempt < testing::race_attempts; ++attempt) {
    scratch_dir dir;
    testing::write_bytes(dir / "kirwel.dat", original);
    testing::started_tool first(dir.path(), {"/fm=0", "/tm=1"});
    testing::started_tool second(dir.path(), {"/fm=2", "/tm=3"});
    const run_result a = first.wait(), b = second.wait();
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(a.err + b.err,
              testing::as_printed(testing::size_note(original.size()) + testing::size_note(original.size())));
    if (read_bytes(dir / "kirwel.dat") != both) ++lost;
    const bool a_last = a.out == testing::as_printed(exchanged_output(both, 0, 1));
    const bool b_last = b.out == testing::as_printed(exchanged_output(both, 2, 3));
    EXPECT_TRUE(a_last != b_last) << "attempt " << attempt;
    EXPECT_EQ(dir.names(), testing::names_after_exchange());
  }
  EXPECT_EQ(lost, 0) << "of " << testing::race_attempts << " pairs of exchanges, one was lost this often";
}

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

TEST(SaveAmongOthers, ApplyAndExchangeAtOnceBothLand) {
  const bytes original = testing::patterned_file(config_file_size + 300000, 22);
  const bytes both = with_sysop(swapped(original, 0, 1));
  const scratch_dir documents;
  testing::write_bytes(documents / "doc.json", bytes(sysop_document.begin(), sysop_document.end()));
  const std::string doc = (documents / "doc.json").string();
  const std::string applied = " -> \"Both Landed\"\n";
  int lost = 0;
  for (int attempt = 0; attempt < testing::race_attempts; ++attempt) {
    scratch_dir dir;
    testing::write_bytes(dir / "kirwel.dat", original);
    testing::started_tool apply(dir.path(), {"--apply", doc});
    testing::started_tool exchange(dir.path(), {"/fm=0", "/tm=1"});
    const run_result a = apply.wait(), x = exchange.wait();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(x.status, 0) << x.out;
    EXPECT_EQ(a.err + x.err,
              testing::as_printed(testing::size_note(original.size()) + testing::size_note(original.size())));
    if (read_bytes(dir / "kirwel.dat") != both) ++lost;
    EXPECT_TRUE(a.out.starts_with("general.sysop: ") && a.out.ends_with(testing::as_printed(applied))) << a.out;
    EXPECT_TRUE(x.out == testing::as_printed(exchanged_output(both, 0, 1)) ||
                x.out == testing::as_printed(exchanged_output(swapped(original, 0, 1), 0, 1)))
        << "attempt " << attempt << ": the exchange's report shows neither order";
    EXPECT_EQ(dir.names(), testing::names_after_exchange());
  }
  EXPECT_EQ(lost, 0) << "of " << testing::race_attempts
                     << " pairs of an apply and an exchange, one was lost this often";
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
