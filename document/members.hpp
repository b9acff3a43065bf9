// The JSON document's members, said once: each member's key, the field of the
// image it shows and the kind of value it holds, and for each array its
// length and how its items are numbered. The writer (--json) prints from this
// table and the reader (--apply) accepts from it, so a member printed is a
// member accepted, with the same limits.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "format/layout.hpp"

namespace kswitch::document {

// The document's own version: it changes with any change of the document's
// shape, a member added included, so that a script and --apply can tell.
inline constexpr int version = 2;

// The largest input --apply reads: several times the longest document the
// tool prints, so that any layout of it fits, and far short of what would
// strain the machine.
inline constexpr std::size_t input_limit = std::size_t(4) << 20;

enum class kind {
  text,              // a text that ends with a NUL inside its field
  full_text,         // a text that may fill its field (modem_init, parms, select, action)
  signed_word,       // -32768 to 32767
  unsigned_word,     // 0 to 65535, whatever sign the text report gives the word
  password,          // shown only as set or not; given, set, kept or cleared
  number,            // an array item's own number: printed and checked, never stored
  document_of,       // the document's "format": the file it shows, "kirwel.dat"
  document_version,  // the document's "format_version"
  source,            // the file the document was printed from: its size and SHA-256
  object,            // an object of members
  objects,           // an array of objects, each of the members
  texts,             // an array of texts, each a text that ends with a NUL
};

// The items of the arrays around a field: [0] for the outer array, [1] for
// an array inside one of its items (categories, menu entries).
using position = std::array<std::size_t, 2>;

// A field of the image, as the layout declares it: a text's bytes and
// width, or one of the two kinds of 16-bit word.
struct field {
  const char* text = nullptr;
  std::size_t width = 0;
  const le_i16* signed_word = nullptr;
  const le_u16* unsigned_word = nullptr;
};

using locator = field (*)(const config_image&, const position&);

// In the order the table's entries give them, whatever padding that costs.
struct member {  // NOLINT(clang-analyzer-optin.performance.Padding)
  std::string_view key;
  kind how;
  locator locate = nullptr;              // a field's, or a text array's item's
  std::size_t count = 0;                 // an array's items
  int first_number = 0;                  // the number of an array's first item
  std::span<const member> members = {};  // an object's, or an array's items'
};

// The number a word's field shows in the document: a signed_word as its
// sign says, an unsigned_word as the rate or address it holds, whatever
// type the file gives it.
inline long word_value(kind how, const field& f) {
  if (f.unsigned_word != nullptr) return f.unsigned_word->value();
  return how == kind::unsigned_word ? long(std::uint16_t(f.signed_word->value())) : long(f.signed_word->value());
}

namespace where {

template <std::size_t N>
field of(const text<N>& t) {
  return {.text = t.c, .width = N};
}
inline field of(const le_i16& w) { return {.signed_word = &w}; }
inline field of(const le_u16& w) { return {.unsigned_word = &w}; }

// One locator for each way the layout stores a field.
template <auto F>
field general(const config_image& image, const position&) {
  return of(image.header.*F);
}
// A line's and a message base's fields are columns of the header.
template <auto F>
field column(const config_image& image, const position& at) {
  return of((image.header.*F)[at[0]]);
}
template <auto F>
field library(const config_image& image, const position& at) {
  return of(image.libraries[at[0]].*F);
}
template <auto F>
field category(const config_image& image, const position& at) {
  return of(image.libraries[at[0]].categories[at[1]].*F);
}
template <auto F>
field entry(const config_image& image, const position& at) {
  return of((image.menus[at[0]].*F)[at[1]]);
}
inline field extra_path(const config_image& image, const position& at) { return of(image.extra_download_paths[at[0]]); }

}  // namespace where

inline constexpr member general_members[] = {
    {"sysop", kind::text, where::general<&config_header::sysop>},
    {"nchans", kind::signed_word, where::general<&config_header::nchans>},
    {"visitors_allowed", kind::signed_word, where::general<&config_header::visitors_allowed>},
    {"work_file_path", kind::text, where::general<&config_header::work_file_path>},
    {"makenewaccts", kind::signed_word, where::general<&config_header::makenewaccts>},
    {"newacctpriv", kind::signed_word, where::general<&config_header::newacctpriv>},
    {"email_files", kind::text, where::general<&config_header::email_files>},
};

// In the text report's order of columns.
inline constexpr member line_members[] = {
    {"line", kind::number},
    {"addr", kind::unsigned_word, where::column<&config_header::addr>},
    {"modem_init", kind::full_text, where::column<&config_header::modem_init>},
    {"fixed", kind::signed_word, where::column<&config_header::fixed>},
    // The rate the word holds: 38400, which the text report prints signed.
    {"baud", kind::unsigned_word, where::column<&config_header::baud>},
    {"flow", kind::signed_word, where::column<&config_header::flow>},
    {"parms", kind::full_text, where::column<&config_header::parms>},
    {"irq", kind::signed_word, where::column<&config_header::irq>},
};

inline constexpr member category_members[] = {
    {"category", kind::number},
    {"category_name", kind::text, where::category<&category_entry::category_name>},
    {"download_path", kind::text, where::category<&category_entry::download_path>},
};

inline constexpr member library_members[] = {
    {"library", kind::number},
    {"lib_name", kind::text, where::library<&library_record::lib_name>},
    {"upload_path", kind::text, where::library<&library_record::upload_path>},
    {"download_password", kind::password, where::library<&library_record::download_password>},
    {"librarian", kind::text, where::library<&library_record::librarian>},
    {"categories", kind::objects, nullptr, category_count, 0, category_members},
};

inline constexpr member entry_members[] = {
    {"entry", kind::number},
    {"select", kind::full_text, where::entry<&menu_record::select>},
    {"action", kind::full_text, where::entry<&menu_record::action>},
    {"cost", kind::signed_word, where::entry<&menu_record::cost>},
};

inline constexpr member menu_members[] = {
    {"menu", kind::number},
    {"entries", kind::objects, nullptr, menu_entries, 0, entry_members},
};

inline constexpr member message_base_members[] = {
    {"message_base", kind::number},
    {"message_base_number", kind::signed_word, where::column<&config_header::message_base_number>},
    {"message_base_text1", kind::text, where::column<&config_header::message_base_text1>},
    {"message_base_text2", kind::text, where::column<&config_header::message_base_text2>},
};

// Numbered as the text report numbers them: lines, categories and menus
// (the numbers of /fm= and /tm=) from 0, libraries, doors, message bases
// and paths from 1; menu entries, which the report does not number, from 0.
inline constexpr member document_members[] = {
    {"format", kind::document_of},
    {"format_version", kind::document_version},
    {"source", kind::source},
    {"general", kind::object, nullptr, 0, 0, general_members},
    {"lines", kind::objects, nullptr, hardware_lines, 0, line_members},
    {"logon_doors", kind::texts, where::column<&config_header::logon_doors>, logon_door_count, 1},
    {"timed_doors", kind::texts, where::column<&config_header::timed_doors>, timed_door_count, 1},
    {"libraries", kind::objects, nullptr, library_count, 1, library_members},
    {"menus", kind::objects, nullptr, menu_count, 0, menu_members},
    {"message_bases", kind::objects, nullptr, message_base_count, 1, message_base_members},
    {"extra_download_paths", kind::texts, where::extra_path, extra_path_count, 1},
};

// The members of "source".
inline constexpr std::string_view source_size = "size";
inline constexpr std::string_view source_sha256 = "sha256";

}  // namespace kswitch::document
