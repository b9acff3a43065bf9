// The save under an address-space limit, swept from where the tool cannot
// start to where everything fits: it never fails after it has saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/members.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::cannot_write;
using testing::exchanged_output;
using testing::patterned_file;
using testing::read_bytes;
using testing::run_result;
using testing::run_tool;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;

// Under every address-space limit the tool does all it was asked, or refuses
// the exchange before touching the file (status 1), or cannot start at all:
// never a save followed by a failure status, never an abort or a message of
// the C++ runtime; for an exchange and for a report. The limits sweep from
// where no process can start to well past where everything fits.
TEST(SaveMemory, AddressSpaceSweepNeverFailsAfterTheSave) {
  if (KSWITCH_SANITIZED) GTEST_SKIP() << "a sanitized tool reserves far more address space than any limit swept";
  if (testing::emulated()) GTEST_SKIP() << "the limit would be the emulator's, not the tool's";
  constexpr std::uint64_t kib = 1024, mib = 1024 * kib, step = 128 * kib, lowest = 256 * kib;
  // The smallest limit at which the program starts at all: where it can
  // show its usage text. Above it, every run starts.
  scratch_dir empty;
  std::uint64_t first_start = lowest;
  while (first_start < 256 * mib && run_tool(empty.path(), {"/help"}, {.address_space_limit = first_start}).status != 0)
    first_start += step;
  ASSERT_LT(first_start, 256 * mib) << "the tool starts under no address-space limit up to 256 MiB";

  const bytes original = patterned_file(config_file_size, 30);
  const bytes exchanged = swapped(original, 0, 1);
  // An apply reads its document with the heap before it looks for the
  // board, and needs none from there on. Its document sets line 1's baud.
  scratch_dir documents;
  std::string items;
  for (std::size_t i = 0; i < hardware_lines; ++i)
    items += std::string(i == 0 ? "" : ", ") + (i == 1 ? R"({"baud": 9600})" : "{}");
  const std::string document = R"({"format": "kirwel.dat", "format_version": )" +
                               std::to_string(kswitch::document::version) + R"(, "lines": [)" + items + "]}";
  write_bytes(documents / "doc.json", bytes(document.begin(), document.end()));
  const std::string doc = (documents / "doc.json").string();
  config_image image;
  std::memcpy(&image, original.data(), sizeof image);
  const std::string applied_line =
      "lines[1].baud: " + std::to_string(std::uint16_t(image.header.baud[1].value())) + " -> 9600\n";
  image.header.baud[1].set(9600);
  const bytes applied = testing::image_bytes(image);
  struct refusal {
    std::string out, err;
  };
  struct sweep_run {
    const char* what;
    std::vector<std::string> args;
    const bytes& file;  // as it must be after a run that did all it was asked
    std::string out;
    std::vector<refusal> refusals;  // what a run refused (status 1) may print
  };
  const std::string prefix = messages::prefix;
  const sweep_run runs[] = {
      {"exchange", {"/fm=0", "/tm=1"}, exchanged, exchanged_output(exchanged, 0, 1), {{cannot_write(0, 1), ""}}},
      {"report", {}, original, testing::banner + testing::report_of(original), {}},
      {"apply",
       {"--apply", doc},
       applied,
       applied_line,
       {{"", prefix + doc + ": " + messages::document_needs_memory},
        {"", prefix + doc + ": " +
                 std::string(messages::cannot_read_document)
                     .replace(std::string(messages::cannot_read_document).find("%s"), 2, std::strerror(ENOMEM))},
        {"", prefix + messages::cannot_write}}},
  };
  for (const auto& run : runs) {
    int not_started = 0, refused = 0, done = 0;
    const std::uint64_t top = std::max(16 * mib, first_start + 48 * mib);
    for (std::uint64_t limit = lowest; limit <= top; limit += step) {
      scratch_dir dir;
      write_bytes(dir / "kirwel.dat", original);
      const run_result r = run_tool(dir.path(), run.args, {.address_space_limit = limit});
      const bytes now = read_bytes(dir / "kirwel.dat");
      const std::string at = std::string(run.what) + " at " + std::to_string(limit / kib) + " KiB: status " +
                             std::to_string(r.status) + ", standard error \"" + r.err.substr(0, 200) + "\"";
      if (r.status == 0) {
        ++done;
        EXPECT_TRUE(r.out == run.out) << at << ", output of " << r.out.size() << " bytes";
        EXPECT_EQ(r.err, "") << at;
        EXPECT_TRUE(now == run.file) << at;
      } else if (r.status == 1 && !run.refusals.empty()) {
        ++refused;
        bool known = false;
        for (const refusal& said : run.refusals) known = known || (r.out == said.out && r.err == said.err);
        EXPECT_TRUE(known) << at << ", standard output \"" << r.out.substr(0, 200) << "\"";
        EXPECT_TRUE(now == original) << at << ": refused after the file was saved";
      } else {
        // Not started: the kernel or the loader gave up before the tool ran.
        ++not_started;
        EXPECT_LT(limit, first_start) << at << ": the tool failed where it starts";
        EXPECT_EQ(r.out, "") << at;
        EXPECT_TRUE(now == original) << at << ": the file changed";
        std::string err = r.err;
        for (char& ch : err) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        for (const char* word : {"terminate", "bad_alloc", "abort", "exception"})
          EXPECT_EQ(err.find(word), std::string::npos) << at;
      }
      // Beside the board, once a run took its turn, the lock file that
      // stays; nothing else, and nothing at all beside a report.
      const std::vector<std::string> board_alone{"kirwel.dat"};
      if (r.status == 0)
        EXPECT_EQ(dir.names(), run.args.empty() ? board_alone : testing::names_after_exchange()) << at;
      else
        EXPECT_TRUE(dir.names() == board_alone || dir.names() == testing::names_after_exchange()) << at;
    }
    EXPECT_GT(done, 0) << run.what << ": no limit in the sweep let the run through";
    std::printf("%s: address-space sweep from %llu KiB: %d not started, %d refused, %d done\n", run.what,
                static_cast<unsigned long long>(lowest / kib), not_started, refused, done);
  }
}

}  // namespace
}  // namespace kswitch
