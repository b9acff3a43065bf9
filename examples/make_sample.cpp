// Writes the sample board's kirwel.dat: a small four-line board with a sysop,
// modems on the usual serial ports, file libraries, menus and message bases.
//
//   kswitch_make_sample examples/kirwel.dat

#include <cstdio>
#include <memory>

#include "format/layout.hpp"

using namespace kswitch;

namespace {

// Builds a complete board image in memory and writes it out as one binary file. The setup tables
// keep each line, menu entry or library together as a row, while the image stores most of these
// fields in separate columns, so the loops in build() spread each row over the arrays at one
// shared index. main() allocates the image zeroed, has build() fill in the used slots, then writes
// the whole struct at once. Slots that build() does not touch reach the file as zero bytes.
struct line_setup {
  const char* modem_init;
  int addr, irq, baud, fixed, flow;
  const char* parms;
};

// One row of a menu. The texts are cut without notice at 6 and 30 bytes, and cost is narrowed to a
// signed 16-bit word.
struct menu_entry {
  const char* select;
  const char* action;
  int cost;
};

// N is deduced from the braced list at the call, so a menu can gain or lose entries without a
// count to keep in step.
template <std::size_t N>
void fill_menu(menu_record& menu, const menu_entry (&entries)[N]) {
  // A list of more than 30 entries stops the build here instead of writing past the menu's
  // columns.
  static_assert(N <= menu_entries);
  for (std::size_t e = 0; e < N; ++e) {
    menu.select[e].set(entries[e].select);
    menu.action[e].set(entries[e].action);
    menu.cost[e].set(entries[e].cost);
  }
}

// Expects a zeroed image: set() writes a text and at most one NUL, and unused slots are not
// cleared here.
void build(config_image& board) {
  config_header& h = board.header;
  h.sysop.set("Marta Vinter");
  h.nchans.set(4);
  h.visitors_allowed.set(1);
  h.work_file_path.set("C:\\KIRWEL\\WORK");
  h.makenewaccts.set(1);
  h.newacctpriv.set(10);
  h.email_files.set("C:\\KIRWEL\\EMAIL");

  // Line 0 is the local console; lines 1-4 are modems. 38400 baud does not
  // fit a signed word, so the board stores it as -27136, as the report shows.
  const line_setup lines[] = {
      {"", 0, 0, 0, 1, 0, ""},
      {"ATZ", 0x3F8, 4, 2400, 1, 1, "8N1"},
      {"AT&F&C1&D2S0=0M0", 0x2F8, 3, 9600, 1, 1, "8N1"},
      {"AT&F1E0Q0V1X4&C1&D2S0=0S7=60", 0x3E8, 5, 19200, 1, 1, "8N1"},
      {"ATZ", 0x2E8, 7, 38400, 0, 1, "7E1"},
  };
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    h.modem_init[i].set(lines[i].modem_init);
    // The address column is unsigned, so values up to 0xFFFF keep their meaning; the other word
    // columns wrap above 32767.
    h.addr[i].set(lines[i].addr);
    h.irq[i].set(lines[i].irq);
    h.baud[i].set(lines[i].baud);
    h.fixed[i].set(lines[i].fixed);
    h.flow[i].set(lines[i].flow);
    h.parms[i].set(lines[i].parms);
  }

  h.logon_doors[0].set("C:\\KIRWEL\\DOORS\\BULLETIN.BAT");
  h.logon_doors[1].set("C:\\KIRWEL\\DOORS\\NEWFILES.BAT");
  h.timed_doors[0].set("C:\\KIRWEL\\DOORS\\NIGHTLY.BAT");

  struct library_setup {
    const char* name;
    const char* upload;
    const char* password;
    const char* librarian;
    // Name and path pairs; pairs left out of an initializer are null pointers, which mark the end
    // of the list.
    const char* categories[4][2];
  };
  const library_setup libraries[] = {
      {"General Files", "C:\\FILES\\UPLOAD", "", "Marta Vinter",
       {{"Utilities", "C:\\FILES\\UTIL"}, {"Archivers", "C:\\FILES\\ARC"}, {"Text files", "C:\\FILES\\TEXT"}}},
      {"Games", "C:\\GAMES\\UPLOAD", "", "Jonas Brekke",
       {{"Adventure", "C:\\GAMES\\ADV"}, {"Puzzles", "D:\\GAMES\\PUZZLE"}}},
      {"Programming", "C:\\PROG\\UPLOAD", "", "Ilse Tamm",
       {{"C and C++", "D:\\PROG\\C"}, {"Pascal", "D:\\PROG\\PASCAL"}, {"Assembler", "D:\\PROG\\ASM"},
        {"Libraries", "D:\\PROG\\LIB"}}},
      {"Sysop Only", "C:\\SYSOP\\UPLOAD", "BACKROOM", "Marta Vinter", {{"Board tools", "C:\\SYSOP\\TOOLS"}}},
  };
  for (std::size_t k = 0; k < std::size(libraries); ++k) {
    library_record& lib = board.libraries[k];
    lib.lib_name.set(libraries[k].name);
    lib.upload_path.set(libraries[k].upload);
    lib.download_password.set(libraries[k].password);
    lib.librarian.set(libraries[k].librarian);
    // Stops at the first null name, since a null pointer must not become a string_view.
    // Programming fills all four pairs, so there the size check ends the loop.
    for (std::size_t j = 0; j < std::size(libraries[k].categories) && libraries[k].categories[j][0]; ++j) {
      lib.categories[j].category_name.set(libraries[k].categories[j][0]);
      lib.categories[j].download_path.set(libraries[k].categories[j][1]);
    }
  }

  fill_menu(board.menus[0], {
                                {"F", "goto files", 0},
                                {"M", "goto messages", 0},
                                {"D", "goto doors", 0},
                                {"C", "chat with sysop", 0},
                                {"G", "logoff", 0},
                            });
  fill_menu(board.menus[1], {
                                {"L", "list files", 0},
                                {"D", "download", 10},
                                {"U", "upload", 0},
                                {"N", "new files since last call", 0},
                                {"Q", "goto main", 0},
                            });
  fill_menu(board.menus[2], {
                                {"R", "read messages", 0},
                                {"E", "enter message", 5},
                                {"S", "scan bases", 0},
                                {"Q", "goto main", 0},
                            });
  // The two door actions are exactly 30 characters, so they fill their field and are stored
  // without a NUL; a longer path would lose its end.
  fill_menu(board.menus[3], {
                                {"1", "door C:\\KIRWEL\\DOORS\\TRADE.BAT", 25},
                                {"2", "door C:\\KIRWEL\\DOORS\\CHESS.BAT", 25},
                                {"Q", "goto main", 0},
                            });
  // SHUTDN likewise fills all 6 bytes of its select field. The sixth menu record, index 5, stays
  // zeroed.
  fill_menu(board.menus[4], {
                                {"U", "user editor", 0},
                                {"V", "view caller log", 0},
                                {"SHUTDN", "shutdown board", 2400},
                                {"Q", "goto main", 0},
                            });

  const char* bases[][2] = {{"General Chat", "GENERAL"},
                            {"Announcements", "NEWS"},
                            {"Programming Help", "PROG"},
                            {"For Sale", "MARKET"},
                            {"Sysop Mail", "SYSOP"}};
  for (std::size_t b = 0; b < std::size(bases); ++b) {
    h.message_base_text1[b].set(bases[b][0]);
    h.message_base_text2[b].set(bases[b][1]);
    // Numbers start at 1 while slots start at 0: the five bases get 1 to 5, and the unused slots
    // keep 0.
    h.message_base_number[b].set(int(b) + 1);
  }

  board.extra_download_paths[0].set("D:\\CDROM\\SHAREWARE");
  board.extra_download_paths[1].set("D:\\CDROM\\GAMES");
  board.extra_download_paths[2].set("E:\\ARCHIVE");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kswitch_make_sample OUTPUT\n", stderr);
    return 2;
  }
  // make_unique value-initializes the image, so every byte starts at zero. Without that, the bytes
  // behind each NUL and in the reserved blocks would be indeterminate.
  const auto board = std::make_unique<config_image>();
  build(*board);
  // Binary mode matters: the word 10 is stored as 0A 00, and text mode on Windows would expand
  // that 0A to two bytes and shift everything after it. An existing file is truncated.
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(board.get(), sizeof *board, 1, out) == 1;
  // fclose runs first, so the file is closed even after a failed write, and an error that shows
  // only when buffered bytes are flushed still gives exit code 1.
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
