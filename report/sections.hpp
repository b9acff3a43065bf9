// The report's rows, section by section, over any printer: the tool's
// (print/printer.hpp), which writes them; the size counter, which adds up
// the longest each row can be while the code is compiled
// (report_size_limit); and the differential check's, which holds each row
// against snprintf. A row added here is written, sized and compared with
// nothing else to change. One copy of the rows stays apart on purpose, the
// oracle's (bench/printf_floor.c), so that a wrong row here is caught.
#pragma once

#include "format/layout.hpp"
#include "print/printer.hpp"
#include "report/password.hpp"

namespace kswitch {

namespace sections {

template <class Printer>
constexpr void general_settings(Printer& out, const config_header& h) {
  out.template line<"Sysop = %s\n">(h.sysop);
  out.template line<"nchans = %d\n">(h.nchans);
  out.template line<"visitors_allowed = %d\n">(h.visitors_allowed);
  out.template line<"work_file_path = %s\n">(h.work_file_path);
  out.template line<"makenewaccts = %d\n">(h.makenewaccts);
  out.template line<"newacctpriv = %d\n">(h.newacctpriv);
  out.template line<"email files = %s\n">(h.email_files);
}

template <class Printer>
constexpr void hardware_setup(Printer& out, const config_header& h) {
  out.template line<"Hardware Setup:\n">();
  out.template line<"Line  Addr   Modem Init                      Fixed Baud Flow, Parms Irq\n">();
  out.template line<"-----------------------------------------------------------------------\n">();
  for (int i = 0; i < int(hardware_lines); ++i)
    out.template line<"%2d  % 4X  %-40.40s %1.1d %5d %1.1d, %4.4s %.1d\n">(i, h.addr[i], h.modem_init[i], h.fixed[i],
                                                                           h.baud[i], h.flow[i], h.parms[i], h.irq[i]);
}

template <class Printer>
constexpr void doors(Printer& out, const config_header& h) {
  out.template line<"--- Logon Doors ---\n">();
  for (int d = 0; d < int(logon_door_count); ++d) out.template line<"\t%1d: '%s'\n">(d + 1, h.logon_doors[d]);
  out.template line<"--- Timed Doors ---\n">();
  for (int d = 0; d < int(timed_door_count); ++d) out.template line<"\t%1d: '%s'\n">(d + 1, h.timed_doors[d]);
}

template <class Printer>
constexpr void files(Printer& out, const config_image& image) {
  out.template line<"--- Files ---\n">();
  for (int k = 0; k < int(library_count); ++k) {
    const library_record& lib = image.libraries[k];
    out.template line<"Library %d:\n\tlib_name = %s\n">(k + 1, lib.lib_name);
    out.template line<"\tupload path = %s\n">(lib.upload_path);
    out.template line<"\tdownload password = %s\n">(shown_password(lib.download_password));
    out.template line<"\tlibrarian = %s\n">(lib.librarian);
    for (int j = 0; j < int(category_count); ++j) {
      out.template line<"\tcategory %d:\n\t\t%s\n">(j, lib.categories[j].category_name);
      out.template line<"\t\tdownload path = '%s'\n">(lib.categories[j].download_path);
    }
  }
}

template <class Printer>
constexpr void menus(Printer& out, const config_image& image) {
  out.template line<"--- Menu Section ---\n">();
  for (int m = 0; m < int(menu_count); ++m) {
    const menu_record& menu = image.menus[m];
    out.template line<"Menu %d:\n">(m);
    out.template line<"    Select    Action                         Cost\n">();
    out.template line<"    ---------------------------------------------\n">();
    for (std::size_t e = 0; e < menu_entries; ++e)
      out.template line<"    %-6.6s    '%-30.30s' %d\n">(menu.select[e], menu.action[e], menu.cost[e]);
  }
}

template <class Printer>
constexpr void message_bases(Printer& out, const config_header& h) {
  out.template line<"--- Message Bases ---\n">();
  for (int b = 0; b < int(message_base_count); ++b)
    out.template line<"\t%2d. '%s'  '%s'  (%d)\n">(b + 1, h.message_base_text1[b], h.message_base_text2[b],
                                                   h.message_base_number[b]);
}

template <class Printer>
constexpr void extra_download_paths(Printer& out, const config_image& image) {
  out.template line<"--- Additional Download Paths ---\n">();
  for (int p = 0; p < int(extra_path_count); ++p)
    out.template line<"\t%2d. '%s'\n">(p + 1, image.extra_download_paths[p]);
}

}  // namespace sections

// Every row of the report, in the order it prints them.
template <class Printer>
constexpr void all_sections(Printer& out, const config_image& image) {
  sections::general_settings(out, image.header);
  sections::hardware_setup(out, image.header);
  sections::doors(out, image.header);
  sections::files(out, image);
  sections::menus(out, image);
  sections::message_bases(out, image.header);
  sections::extra_download_paths(out, image);
}

// The longest report any image gives, in bytes with '\n' line ends: the
// rows run over the size counter while the code is compiled, every text
// full to its width and every word as wide as it prints. The image is only
// there to be passed along: the counter counts each field at its widest,
// whatever it holds.
consteval std::size_t longest_report() {
  const config_image any{};
  size_counter longest;
  all_sections(longest, any);
  return longest.most();
}

}  // namespace kswitch
