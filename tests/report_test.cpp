/*
 * Renders board configuration images to text and holds the result to rows written out by hand. An
 * image is left zeroed, filled with one repeated byte, or set field by field in populated(). The
 * layout tests cut the text into lines, check the total, find the section headings, and then
 * compare chosen rows by their distance from those headings. The last two tests work on the
 * undivided text instead: its greatest size, and whether the two ways of rendering and a short
 * destination agree.
 */
#include "report/report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kswitch {
namespace {

// Splits a rendered report at its line breaks. std::getline gives no extra empty line after a
// final newline, so the size of the result equals the number of newlines; the check on the last
// character guards that, since an unfinished last line would otherwise count as a whole one.
std::vector<std::string> report_lines(const config_image& image) {
  const std::string text = render_report(image);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

struct expected_line {
  // Counted from zero, as the vector is; failure messages add one to give the line number an
  // editor shows.
  std::size_t index;
  std::string text;
};

void expect_lines(const std::vector<std::string>& lines, const std::vector<expected_line>& expected) {
  for (const auto& e : expected) {
    ASSERT_LT(e.index, lines.size());
    EXPECT_EQ(lines[e.index], e.text) << "line " << e.index + 1;
  }
}

// A report whose texts hold no line break has this many lines.
constexpr std::size_t total_lines = 4545;

// Where each section's heading stands, found by its text; each must be
// there, after the one before it.
struct section_lines {
  // The order of these members must match the order of the heading() calls in sections_of(), which
  // fills them by position.
  std::size_t hardware, logon, timed, files, menus, bases, paths;
};

// Makes one forward pass over the lines, each search starting where the last one ended. A missing
// heading leaves the position at the end, so its index is lines.size() and the searches after it
// fail too; the first message is the one to read.
section_lines sections_of(const std::vector<std::string>& lines) {
  auto from = lines.begin();
  const auto heading = [&](const char* text) {
    from = std::find(from, lines.end(), text);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_NE(from, lines.end()) << "no heading \"" << text << "\" after the one before";
    return std::size_t(from - lines.begin());
  };
  // The calls share and move `from`, so they must run in this order. Braces guarantee evaluation
  // from left to right; the arguments of an ordinary function call would not.
  return {heading("Hardware Setup:"),
          heading("--- Logon Doors ---"),
          heading("--- Timed Doors ---"),
          heading("--- Files ---"),
          heading("--- Menu Section ---"),
          heading("--- Message Bases ---"),
          heading("--- Additional Download Paths ---")};
}

// Each section's first and last rows, the last just before the next
// section's heading: so each section has its rows and no more.
TEST(Report, AllZeroImageCountsEverythingAndShowsZeros) {
  // The empty parentheses inside make_unique value-initialize the image, and the expected zeros
  // and empty texts depend on that.
  const auto image = std::make_unique<config_image>();
  const auto lines = report_lines(*image);
  // The 4545 lines are 7 at the top, 68 for hardware (heading, two header lines, 65 rows), 9 for
  // logon doors, 5 for timed doors, 1 + 64 * 65 for files, 1 + 6 * 33 for menus, 65 for message
  // bases and 31 for download paths. A change to any section's rows must change this sum.
  ASSERT_EQ(lines.size(), total_lines);
  const section_lines at = sections_of(lines);
  // The select text is padded to six columns and the action to thirty, so an entry keeps its width
  // even with nothing in it.
  const std::string empty_entry = blanks(4) + blanks(6) + blanks(4) + "'" + blanks(30) + "' 0";
  // The strides come from the rows of one record. A library takes 65 lines, five of its own and
  // three for each of 20 categories, so library 64 starts 63 * 65 lines after library 1. A menu
  // takes 33, three header lines and 30 entries, so its last entry is at offset 32.
  expect_lines(lines, {
                          {0, "Sysop = "},
                          {1, "nchans = 0"},
                          {2, "visitors_allowed = 0"},
                          {3, "work_file_path = "},
                          {4, "makenewaccts = 0"},
                          {5, "newacctpriv = 0"},
                          {6, "email files = "},
                          {at.hardware - 1, "email files = "},
                          {at.hardware + 1, "Line  Addr   Modem Init                      Fixed Baud Flow, Parms Irq"},
                          {at.hardware + 2, std::string(71, '-')},
                          {at.hardware + 3, " 0" + blanks(2) + "   0" + blanks(2) + blanks(40) + " 0" + "     0" +
                                                " 0," + blanks(5) + " 0"},
                          {at.hardware + 3 + 64, "64     0  " + blanks(40) + " 0     0 0,      0"},
                          {at.logon - 1, "64     0  " + blanks(40) + " 0     0 0,      0"},
                          {at.logon + 1, "\t1: ''"},
                          {at.logon + 8, "\t8: ''"},
                          {at.timed - 1, "\t8: ''"},
                          {at.timed + 4, "\t4: ''"},
                          {at.files - 1, "\t4: ''"},
                          {at.files + 1, "Library 1:"},
                          {at.files + 2, "\tlib_name = "},
                          {at.files + 3, "\tupload path = "},
                          {at.files + 4, "\tdownload password = "},
                          {at.files + 5, "\tlibrarian = "},
                          {at.files + 6, "\tcategory 0:"},
                          {at.files + 7, "\t\t"},
                          {at.files + 8, "\t\tdownload path = ''"},
                          {at.files + 1 + 63 * 65, "Library 64:"},
                          {at.files + 1 + 63 * 65 + 5 + 19 * 3, "\tcategory 19:"},
                          {at.menus - 1, "\t\tdownload path = ''"},
                          {at.menus + 1, "Menu 0:"},
                          {at.menus + 2, "    Select    Action                         Cost"},
                          {at.menus + 3, "    " + std::string(45, '-')},
                          {at.menus + 4, empty_entry},
                          {at.menus + 1 + 5 * 33, "Menu 5:"},
                          {at.menus + 1 + 5 * 33 + 32, empty_entry},
                          {at.bases - 1, empty_entry},
                          {at.bases + 1, "\t 1. ''  ''  (0)"},
                          {at.bases + 64, "\t64. ''  ''  (0)"},
                          {at.paths - 1, "\t64. ''  ''  (0)"},
                          {at.paths + 1, "\t 1. ''"},
                          {at.paths + 30, "\t30. ''"},
                          {lines.size() - 1, "\t30. ''"},
                      });
}

// A board set up field by field, with the values whose printing is easy to
// get wrong.
std::unique_ptr<config_image> populated() {
  auto image = std::make_unique<config_image>();
  config_header& h = image->header;
  // The percent signs and quotes must come out unchanged: the text is data for the report and must
  // not be taken as a format itself.
  h.sysop.set("Ann 'The Op' 100% %s");
  h.nchans.set(4);
  h.visitors_allowed.set(-1);
  h.work_file_path.set("C:\\WORK");
  h.makenewaccts.set(1);
  h.newacctpriv.set(32767);
  h.email_files.set("C:\\MAIL");

  h.modem_init[1].set("ATZ");
  h.addr[1].set(0x3F8);
  h.fixed[1].set(1);
  h.baud[1].set(2400);
  h.flow[1].set(1);
  h.parms[1].set("8N1");
  h.irq[1].set(4);

  h.modem_init[2].set("AT&F&C1&D2S0=0M0X4V1E0Q0S7=60S11=55L0123");  // all 40 characters
  h.addr[2].set(0xFFFF);
  // The bytes are stored low first, so 00h 96h is 9600h, or 38400. The report reads the word as
  // signed and prints 38400 - 65536 = -27136, which is one column wider than the field and pushes
  // the rest of the row right.
  h.baud[2].b[0] = 0x00;  // 38400 stored unsigned
  h.baud[2].b[1] = 0x96;
  h.fixed[2].set(12);
  h.flow[2].set(-3);
  h.parms[2].set("8N1X");
  h.irq[2].set(15);

  h.logon_doors[0].set("DOOR.BAT %1");
  h.timed_doors[3].set("NIGHTLY.BAT");

  library_record& lib = image->libraries[0];
  lib.lib_name.set("Shareware and Freeware Library");  // exactly 30 characters
  lib.upload_path.set("C:\\UP");
  // One character here and twelve in the next library: both must print as the same eight
  // asterisks, so the report gives away neither the password nor its length. The third library has
  // none and prints nothing.
  lib.download_password.set("X");
  lib.librarian.set("Bo");
  lib.categories[0].category_name.set("Games");
  lib.categories[0].download_path.set("C:\\GAMES");
  image->libraries[1].download_password.set("TWELVECHARSX");

  menu_record& menu = image->menus[3];
  menu.select[0].set("SHUTDN");  // fills its field
  menu.action[0].set("shutdown board");
  // Low byte first again: 60h 09h is 0960h, which prints as 2400.
  menu.cost[0].b[0] = 0x60;
  menu.cost[0].b[1] = 0x09;
  menu.select[1].set("Q");
  // The report shows the first 30 characters, which end with the blank after "thirty".
  menu.action[1].set("an action that is over thirty chars");
  menu.cost[1].set(-1);

  h.message_base_text1[0].set("General");
  h.message_base_text2[0].set("GEN");
  h.message_base_number[0].set(-7);
  // Exactly 30 characters in the last of the 30 paths, so both the field's end and the list's end
  // are tried.
  image->extra_download_paths[29].set("D:\\A\\PATH\\OF\\THIRTY\\CHARS\\XXXX");
  return image;
}

TEST(Report, PopulatedFieldsPrintAsTheBoardStoresThem) {
  const auto image = populated();
  const auto lines = report_lines(*image);
  ASSERT_EQ(lines.size(), total_lines);
  const section_lines at = sections_of(lines);
  // Offsets pick out the record: hardware row n is at.hardware + 3 + n, library 1 is 65 lines
  // after library 0, and menu 3 starts at at.menus + 1 + 3 * 33.
  expect_lines(lines, {
                          {0, "Sysop = Ann 'The Op' 100% %s"},
                          {1, "nchans = 4"},
                          {2, "visitors_allowed = -1"},
                          {3, "work_file_path = C:\\WORK"},
                          {5, "newacctpriv = 32767"},
                          {6, "email files = C:\\MAIL"},
                          {at.hardware + 4, " 1" + blanks(2) + " 3F8" + blanks(2) + "ATZ" + blanks(37) + " 1" +
                                                "  2400" + " 1," + "  8N1" + " 4"},
                          {at.hardware + 5, " 2  FFFF  AT&F&C1&D2S0=0M0X4V1E0Q0S7=60S11=55L0123 12 -27136 -3, 8N1X 15"},
                          {at.logon + 1, "\t1: 'DOOR.BAT %1'"},
                          {at.timed + 4, "\t4: 'NIGHTLY.BAT'"},
                          {at.files + 2, "\tlib_name = Shareware and Freeware Library"},
                          {at.files + 3, "\tupload path = C:\\UP"},
                          {at.files + 4, "\tdownload password = ********"},
                          {at.files + 5, "\tlibrarian = Bo"},
                          {at.files + 7, "\t\tGames"},
                          {at.files + 8, "\t\tdownload path = 'C:\\GAMES'"},
                          {at.files + 65 + 4, "\tdownload password = ********"},
                          {at.files + 2 * 65 + 4, "\tdownload password = "},
                          {at.menus + 1 + 3 * 33 + 3, "    SHUTDN    'shutdown board                ' 2400"},
                          {at.menus + 1 + 3 * 33 + 4, "    Q         'an action that is over thirty ' -1"},
                          {at.bases + 1, "\t 1. 'General'  'GEN'  (-7)"},
                          {at.paths + 30, "\t30. 'D:\\A\\PATH\\OF\\THIRTY\\CHARS\\XXXX'"},
                      });
}

// With no NUL anywhere every text fills its field, and each must stop at its
// own field's end rather than run on into the next one.
TEST(Report, TextsThatFillTheirFieldsStopAtTheirEnds) {
  auto image = std::make_unique<config_image>();
  // Each word becomes 4141h, which is 16705 in decimal whichever byte comes first, and the address
  // column shows it as 4141. The letter is not a line break, so the line count stays the same.
  std::memset(image.get(), 'A', sizeof *image);
  const auto lines = report_lines(*image);
  ASSERT_EQ(lines.size(), total_lines);
  const section_lines at = sections_of(lines);
  const auto a = [](std::size_t n) { return std::string(n, 'A'); };
  expect_lines(lines, {
                          {0, "Sysop = " + a(32)},
                          {1, "nchans = 16705"},
                          {3, "work_file_path = " + a(50)},
                          {6, "email files = " + a(112)},
                          {at.hardware + 3, " 0  4141  " + a(40) + " 16705 16705 16705, AAAA 16705"},
                          {at.logon + 1, "\t1: '" + a(40) + "'"},
                          {at.timed + 1, "\t1: '" + a(40) + "'"},
                          {at.files + 2, "\tlib_name = " + a(30)},
                          {at.files + 3, "\tupload path = " + a(30)},
                          {at.files + 4, "\tdownload password = ********"},
                          {at.files + 5, "\tlibrarian = " + a(32)},
                          {at.files + 7, "\t\t" + a(20)},
                          {at.files + 8, "\t\tdownload path = '" + a(30) + "'"},
                          {at.menus + 4, "    AAAAAA    '" + a(30) + "' 16705"},
                          {at.bases + 1, "\t 1. '" + a(30) + "'  '" + a(20) + "'  (16705)"},
                          {at.paths + 30, "\t30. '" + a(30) + "'"},
                      });
}

// Every text full to its width and every word as wide as it prints (8080h is
// -32640 signed, six columns like -32768): the longest report there is. The
// tool sizes standard output's buffer by it, so that the report leaves in one
// write; it must fit exactly.
TEST(Report, LongestReportIsTheSizeTheOutputBufferIsMadeFor) {
  auto image = std::make_unique<config_image>();
  std::memset(image.get(), 0x80, sizeof *image);
  const std::string text = render_report(*image);
  // Equality fails in both directions: a limit too small would no longer hold the longest report,
  // and one too large would no longer be its exact size.
  EXPECT_EQ(text.size(), report_size_limit);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(total_lines));
}

// Into too little memory the report is cut, NUL-ended inside it, and the
// length it needs still comes back; into an out_buffer, where the tool's
// standard output gets it, it is the same text as in memory.
TEST(Report, MemoryAndBufferGetTheSameText) {
  const auto image = populated();
  const std::string whole = render_report(*image);

  char small[100];
  // Filled with a letter so that an ending NUL can only have come from the renderer.
  std::memset(small, 'Z', sizeof small);
  EXPECT_EQ(render_report(*image, small, sizeof small), whole.size());
  // One byte of the 100 goes to the NUL, which leaves the first 99 characters of the report.
  EXPECT_EQ(std::string(small), whole.substr(0, sizeof small - 1));

  // Ten bytes to spare: seven for "before\n" and three that must stay unused.
  std::string memory(whole.size() + 10, 'Z');
  out_buffer buffer{memory.data(), memory.size()};
  // Text already in the buffer shows that print_report adds after it rather than starting again
  // from the front.
  buffer.append("before\n");
  print_report(*image, buffer);
  EXPECT_EQ(buffer.length(), whole.size() + 7);
  // A plain truth check, since EXPECT_EQ would print both reports in full on a failure.
  EXPECT_TRUE(buffer.kept() == "before\n" + whole) << "the buffer got other bytes than memory";
}

}  // namespace
}  // namespace kswitch
