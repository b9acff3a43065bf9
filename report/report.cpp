#include "report.hpp"

#include "password.hpp"
#include "print/printer.hpp"
#include "print/rendered.hpp"

namespace kswitch {

namespace {

void general_settings(printer& out, const config_header& h) {
  out.line<"Sysop = %s\n">(h.sysop);
  out.line<"nchans = %d\n">(h.nchans);
  out.line<"visitors_allowed = %d\n">(h.visitors_allowed);
  out.line<"work_file_path = %s\n">(h.work_file_path);
  out.line<"makenewaccts = %d\n">(h.makenewaccts);
  out.line<"newacctpriv = %d\n">(h.newacctpriv);
  out.line<"email files = %s\n">(h.email_files);
}

void hardware_setup(printer& out, const config_header& h) {
  out.line<"Hardware Setup:\n">();
  out.line<"Line  Addr   Modem Init                      Fixed Baud Flow, Parms Irq\n">();
  out.line<"-----------------------------------------------------------------------\n">();
  for (int i = 0; i < int(hardware_lines); ++i)
    out.line<"%2d  % 4X  %-40.40s %1.1d %5d %1.1d, %4.4s %.1d\n">(i, h.addr[i], h.modem_init[i], h.fixed[i], h.baud[i],
                                                                  h.flow[i], h.parms[i], h.irq[i]);
}

void doors(printer& out, const config_header& h) {
  out.line<"--- Logon Doors ---\n">();
  for (int d = 0; d < int(logon_door_count); ++d) out.line<"\t%1d: '%s'\n">(d + 1, h.logon_doors[d]);
  out.line<"--- Timed Doors ---\n">();
  for (int d = 0; d < int(timed_door_count); ++d) out.line<"\t%1d: '%s'\n">(d + 1, h.timed_doors[d]);
}

void files(printer& out, const config_image& image) {
  out.line<"--- Files ---\n">();
  for (int k = 0; k < int(library_count); ++k) {
    const library_record& lib = image.libraries[k];
    out.line<"Library %d:\n\tlib_name = %s\n">(k + 1, lib.lib_name);
    out.line<"\tupload path = %s\n">(lib.upload_path);
    out.line<"\tdownload password = %s\n">(shown_password(lib.download_password));
    out.line<"\tlibrarian = %s\n">(lib.librarian);
    for (int j = 0; j < int(category_count); ++j) {
      out.line<"\tcategory %d:\n\t\t%s\n">(j, lib.categories[j].category_name);
      out.line<"\t\tdownload path = '%s'\n">(lib.categories[j].download_path);
    }
  }
}

void menus(printer& out, const config_image& image) {
  out.line<"--- Menu Section ---\n">();
  for (int m = 0; m < int(menu_count); ++m) {
    const menu_record& menu = image.menus[m];
    out.line<"Menu %d:\n">(m);
    out.line<"    Select    Action                         Cost\n">();
    out.line<"    ---------------------------------------------\n">();
    for (std::size_t e = 0; e < menu_entries; ++e)
      out.line<"    %-6.6s    '%-30.30s' %d\n">(menu.select[e], menu.action[e], menu.cost[e]);
  }
}

void message_bases(printer& out, const config_header& h) {
  out.line<"--- Message Bases ---\n">();
  for (int b = 0; b < int(message_base_count); ++b)
    out.line<"\t%2d. '%s'  '%s'  (%d)\n">(b + 1, h.message_base_text1[b], h.message_base_text2[b],
                                          h.message_base_number[b]);
}

void extra_download_paths(printer& out, const config_image& image) {
  out.line<"--- Additional Download Paths ---\n">();
  for (int p = 0; p < int(extra_path_count); ++p) out.line<"\t%2d. '%s'\n">(p + 1, image.extra_download_paths[p]);
}

void all_sections(printer& out, const config_image& image) {
  general_settings(out, image.header);
  hardware_setup(out, image.header);
  doors(out, image.header);
  files(out, image);
  menus(out, image);
  message_bases(out, image.header);
  extra_download_paths(out, image);
}

}  // namespace

void print_report(const config_image& image, out_buffer& out) {
  printer to_buffer{out};
  all_sections(to_buffer, image);
}

std::size_t render_report(const config_image& image, char* memory, std::size_t capacity) {
  return printed_into(memory, capacity, [&](out_buffer& out) { print_report(image, out); });
}

}  // namespace kswitch
