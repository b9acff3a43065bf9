/*
 * Walks a configuration image section by section and writes it through a json_printer as one JSON
 * document. document() opens the outer object, each section adds its own object or arrays to it,
 * and the last close() ends it. The sections share only the printer, whose depth sets the indent
 * and picks the closing bracket, so each must close exactly what it opens.
 */
#include "json_report.hpp"

#include "json_printer.hpp"
#include "password.hpp"

namespace kswitch {

namespace {

void general(json_printer& out, const config_header& h) {
  out.open_object("general");
  out.member("sysop", h.sysop);
  out.member("nchans", h.nchans);
  out.member("visitors_allowed", h.visitors_allowed);
  out.member("work_file_path", h.work_file_path);
  out.member("makenewaccts", h.makenewaccts);
  out.member("newacctpriv", h.newacctpriv);
  out.member("email_files", h.email_files);
  out.close();
}

// The header keeps one array per setting; index i across them gathers one line's object. Lines
// count from 0, and the port address is decimal here: 3F8 in the report is 1016.
void lines(json_printer& out, const config_header& h) {
  out.open_array("lines");
  for (int i = 0; i < int(hardware_lines); ++i) {
    out.open_object();
    out.member("line", i);
    out.member("addr", h.addr[i]);
    out.member("modem_init", h.modem_init[i]);
    out.member("fixed", h.fixed[i]);
    out.member("baud", h.baud[i]);
    out.member("flow", h.flow[i]);
    out.member("parms", h.parms[i]);
    out.member("irq", h.irq[i]);
    out.close();
  }
  out.close();
}

// Items carry no number, so a door is known by its position: an empty one is still written, as "".
void doors(json_printer& out, const config_header& h) {
  out.open_array("logon_doors");
  for (const auto& door : h.logon_doors) out.item(door);
  out.close();
  out.open_array("timed_doors");
  for (const auto& door : h.timed_doors) out.item(door);
  out.close();
}

// Document, libraries, library, categories and category nest five deep, as deep as menus() goes.
// The printer keeps its closing brackets in an array of fixed size, which a further level must
// fit.
void libraries(json_printer& out, const config_image& image) {
  out.open_array("libraries");
  for (const library_record& lib : image.libraries) {
    out.open_object();
    out.member("lib_name", lib.lib_name);
    out.member("upload_path", lib.upload_path);
    out.member("download_password", shown_password(lib.download_password));
    out.member("librarian", lib.librarian);
    out.open_array("categories");
    for (const category_entry& category : lib.categories) {
      out.open_object();
      out.member("category_name", category.category_name);
      out.member("download_path", category.download_path);
      out.close();
    }
    out.close();
    out.close();
  }
  out.close();
}

void menus(json_printer& out, const config_image& image) {
  out.open_array("menus");
  for (int m = 0; m < int(menu_count); ++m) {
    const menu_record& menu = image.menus[m];
    out.open_object();
    out.member("menu", m);
    out.open_array("entries");
    for (std::size_t e = 0; e < menu_entries; ++e) {
      out.open_object();
      out.member("select", menu.select[e]);
      out.member("action", menu.action[e]);
      out.member("cost", menu.cost[e]);
      out.close();
    }
    out.close();
    out.close();
  }
  out.close();
}

void message_bases(json_printer& out, const config_header& h) {
  out.open_array("message_bases");
  for (std::size_t b = 0; b < message_base_count; ++b) {
    out.open_object();
    out.member("number", h.message_base_number[b]);
    out.member("text1", h.message_base_text1[b]);
    out.member("text2", h.message_base_text2[b]);
    out.close();
  }
  out.close();
}

void extra_download_paths(json_printer& out, const config_image& image) {
  out.open_array("extra_download_paths");
  for (const auto& path : image.extra_download_paths) out.item(path);
  out.close();
}

void document(json_printer& out, const config_image& image) {
  out.open_object();
  out.member("format", "kirwel.dat");
  out.member("format_version", 1);
  general(out, image.header);
  lines(out, image.header);
  doors(out, image.header);
  libraries(out, image);
  menus(out, image);
  message_bases(out, image.header);
  extra_download_paths(out, image);
  // Only a close() that returns to depth 0 adds the final line end and commits what is still
  // pending, so a section left open would cost the document its end.
  out.close();
}

}  // namespace

void print_json(const config_image& image, out_buffer& out) {
  json_printer to_buffer{out};
  document(to_buffer, image);
}

std::size_t render_json(const config_image& image, char* memory, std::size_t capacity) {
  // Kept apart because capacity - 1 would wrap around to a huge size. Nothing is written here, not
  // even the NUL, but the length is still counted.
  if (capacity == 0) {
    out_buffer none{memory, 0};
    print_json(image, none);
    return none.length();
  }
  out_buffer to_memory{memory, capacity - 1};  // and a NUL behind what is kept
  print_json(image, to_memory);
  memory[to_memory.kept().size()] = '\0';
  return to_memory.length();
}

}  // namespace kswitch
