// The JSON document's members, said once: each member's key, the kind of
// value it holds, the field of the image it shows with that field's width,
// the range of its numbers and whether the document must give it, and for
// each array its length and how its items are numbered. The writer (--json)
// prints from this table and the check (--apply) accepts from it, so a
// member printed is a member accepted, with the same limits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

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
  signed_word,       // a word shown signed
  unsigned_word,     // a word shown unsigned, whatever sign the text report gives it
  password,          // shown only as set or not; given, set, kept or cleared
  number,            // an array item's own number: printed and checked, never stored
  document_of,       // the document's "format": the file it shows, "kirwel.dat"
  document_version,  // the document's "format_version"
  file_size,         // the size of the file the document was printed from
  file_digest,       // that file's SHA-256, in lower-case hexadecimal
  object,            // an object of members
  objects,           // an array of objects, each of the members
  texts,             // an array of texts, each a text that ends with a NUL
};

constexpr bool is_text(kind k) { return k == kind::text || k == kind::full_text || k == kind::password; }
constexpr bool is_word(kind k) { return k == kind::signed_word || k == kind::unsigned_word; }

// The items of the arrays around a field: [0] for the outer array, [1] for
// an array inside one of its items (categories, menu entries).
using position = std::array<std::size_t, 2>;

// A field of an image, as the layout declares it: a text's bytes, or one of
// the two kinds of 16-bit word. Byte, I16 and U16 are const for an image
// that is only read.
template <class Byte, class I16, class U16>
struct basic_field {
  Byte* text = nullptr;
  I16* signed_word = nullptr;
  U16* unsigned_word = nullptr;
};
using field = basic_field<const char, const le_i16, const le_u16>;
using writable_field = basic_field<char, le_i16, le_u16>;

namespace where {

template <std::size_t N>
field of(const text<N>& t) {
  return {.text = t.c};
}
template <std::size_t N>
writable_field of(text<N>& t) {
  return {.text = t.c};
}
inline field of(const le_i16& w) { return {.signed_word = &w}; }
inline writable_field of(le_i16& w) { return {.signed_word = &w}; }
inline field of(const le_u16& w) { return {.unsigned_word = &w}; }
inline writable_field of(le_u16& w) { return {.unsigned_word = &w}; }

// How a row finds its field in an image, read-only or to write, and how
// wide the field is, all from the layout's own declaration of it.
struct place {
  field (*read)(const config_image&, const position&) = nullptr;
  writable_field (*write)(config_image&, const position&) = nullptr;
  std::size_t width = 0;  // a text's bytes
};

template <class T>
constexpr std::size_t width_of = 0;
template <std::size_t N>
constexpr std::size_t width_of<text<N>> = N;

// One place for each way the layout stores a field: the image's field as
// L::at finds it, in a const image and in one to write.
template <class L>
inline constexpr place at = {&L::template at<const config_image>, &L::template at<config_image>,
                             width_of<typename L::type>};

// The type of the field a member pointer names, or of each of its items.
template <class Pointer>
struct pointed;
template <class Record, class Member>
struct pointed<Member Record::*> {
  using type = std::remove_all_extents_t<Member>;
};
template <auto F>
using member_of = typename pointed<decltype(F)>::type;

template <auto F>
struct in_header {
  using type = member_of<F>;
  template <class Image>
  static auto at(Image& image, const position&) {
    return of(image.header.*F);
  }
};
// A line's and a message base's fields, and the doors, are columns of the
// header.
template <auto F>
struct in_column {
  using type = member_of<F>;
  template <class Image>
  static auto at(Image& image, const position& item) {
    return of((image.header.*F)[item[0]]);
  }
};
template <auto F>
struct in_library {
  using type = member_of<F>;
  template <class Image>
  static auto at(Image& image, const position& item) {
    return of(image.libraries[item[0]].*F);
  }
};
template <auto F>
struct in_category {
  using type = member_of<F>;
  template <class Image>
  static auto at(Image& image, const position& item) {
    return of(image.libraries[item[0]].categories[item[1]].*F);
  }
};
template <auto F>
struct in_entry {
  using type = member_of<F>;
  template <class Image>
  static auto at(Image& image, const position& item) {
    return of((image.menus[item[0]].*F)[item[1]]);
  }
};
struct in_extra_paths {
  using type = std::remove_all_extents_t<decltype(config_image::extra_download_paths)>;
  template <class Image>
  static auto at(Image& image, const position& item) {
    return of(image.extra_download_paths[item[0]]);
  }
};

}  // namespace where

// The numbers a member may hold.
struct range {
  long long lowest = 0;
  long long highest = 0;
};

constexpr range range_of(kind k) {
  switch (k) {
    case kind::signed_word:
      return {-32768, 32767};
    case kind::unsigned_word:
      return {0, 65535};
    case kind::file_size:
      return {0, INT64_MAX};  // past 2^63 bytes no file is
    default:
      return {};
  }
}

// In the order the table's entries give them, whatever padding that costs.
struct member {  // NOLINT(clang-analyzer-optin.performance.Padding)
  constexpr member(std::string_view key, kind how, where::place place = {}, std::size_t count = 0, int first_number = 0,
                   std::span<const member> members = {})
      : key(key),
        how(how),
        place(place),
        width(place.width),
        numbers(range_of(how)),
        required(how == kind::document_of || how == kind::document_version || how == kind::file_size ||
                 how == kind::file_digest),
        count(count),
        first_number(first_number),
        members(members) {}

  std::string_view key;
  kind how;
  where::place place;               // a field's, or a text array's items'
  std::size_t width;                // a text's bytes, its NUL's included where it has one
  range numbers;                    // a word's or a size's
  bool required;                    // a document without it is refused
  std::size_t count;                // an array's items
  int first_number;                 // the number of an array's first item
  std::span<const member> members;  // an object's, or an array's items'

  // The bytes a text given for this member may have: a full text may fill
  // its field, any other keeps room for the NUL that ends it (the board's
  // own text aside, which may fill it too).
  constexpr std::size_t holds() const { return how == kind::full_text ? width : width - 1; }
};

// The number a word's field shows in the document: a signed_word as its
// sign says, an unsigned_word as the rate or address it holds, whatever
// type the file gives it.
inline long word_value(const member& m, const field& f) {
  if (f.unsigned_word != nullptr) return f.unsigned_word->value();
  return m.how == kind::unsigned_word ? long(std::uint16_t(f.signed_word->value())) : long(f.signed_word->value());
}

using where::at;
template <auto F>
inline constexpr where::place general = at<where::in_header<F>>;
template <auto F>
inline constexpr where::place column = at<where::in_column<F>>;
template <auto F>
inline constexpr where::place library = at<where::in_library<F>>;
template <auto F>
inline constexpr where::place category = at<where::in_category<F>>;
template <auto F>
inline constexpr where::place entry = at<where::in_entry<F>>;

inline constexpr member general_members[] = {
    {"sysop", kind::text, general<&config_header::sysop>},
    {"nchans", kind::signed_word, general<&config_header::nchans>},
    {"visitors_allowed", kind::signed_word, general<&config_header::visitors_allowed>},
    {"work_file_path", kind::text, general<&config_header::work_file_path>},
    {"makenewaccts", kind::signed_word, general<&config_header::makenewaccts>},
    {"newacctpriv", kind::signed_word, general<&config_header::newacctpriv>},
    {"email_files", kind::text, general<&config_header::email_files>},
};

// In the text report's order of columns.
inline constexpr member line_members[] = {
    {"line", kind::number},
    {"addr", kind::unsigned_word, column<&config_header::addr>},
    {"modem_init", kind::full_text, column<&config_header::modem_init>},
    {"fixed", kind::signed_word, column<&config_header::fixed>},
    // The rate the word holds: 38400, which the text report prints signed.
    {"baud", kind::unsigned_word, column<&config_header::baud>},
    {"flow", kind::signed_word, column<&config_header::flow>},
    {"parms", kind::full_text, column<&config_header::parms>},
    {"irq", kind::signed_word, column<&config_header::irq>},
};

inline constexpr member category_members[] = {
    {"category", kind::number},
    {"category_name", kind::text, category<&category_entry::category_name>},
    {"download_path", kind::text, category<&category_entry::download_path>},
};

inline constexpr member library_members[] = {
    {"library", kind::number},
    {"lib_name", kind::text, library<&library_record::lib_name>},
    {"upload_path", kind::text, library<&library_record::upload_path>},
    {"download_password", kind::password, library<&library_record::download_password>},
    {"librarian", kind::text, library<&library_record::librarian>},
    {"categories", kind::objects, {}, category_count, 0, category_members},
};

inline constexpr member entry_members[] = {
    {"entry", kind::number},
    {"select", kind::full_text, entry<&menu_record::select>},
    {"action", kind::full_text, entry<&menu_record::action>},
    {"cost", kind::signed_word, entry<&menu_record::cost>},
};

inline constexpr member menu_members[] = {
    {"menu", kind::number},
    {"entries", kind::objects, {}, menu_entries, 0, entry_members},
};

inline constexpr member message_base_members[] = {
    {"message_base", kind::number},
    {"message_base_number", kind::signed_word, column<&config_header::message_base_number>},
    {"message_base_text1", kind::text, column<&config_header::message_base_text1>},
    {"message_base_text2", kind::text, column<&config_header::message_base_text2>},
};

// The file the document was printed from, which --apply holds the board to.
inline constexpr member source_members[] = {
    {"size", kind::file_size},
    {"sha256", kind::file_digest},
};

// Numbered as the text report numbers them: lines, categories and menus
// (the numbers of /fm= and /tm=) from 0, libraries, doors, message bases
// and paths from 1; menu entries, which the report does not number, from 0.
inline constexpr member document_members[] = {
    {"format", kind::document_of},
    {"format_version", kind::document_version},
    {"source", kind::object, {}, 0, 0, source_members},
    {"general", kind::object, {}, 0, 0, general_members},
    {"lines", kind::objects, {}, hardware_lines, 0, line_members},
    {"logon_doors", kind::texts, column<&config_header::logon_doors>, logon_door_count, 1},
    {"timed_doors", kind::texts, column<&config_header::timed_doors>, timed_door_count, 1},
    {"libraries", kind::objects, {}, library_count, 1, library_members},
    {"menus", kind::objects, {}, menu_count, 0, menu_members},
    {"message_bases", kind::objects, {}, message_base_count, 1, message_base_members},
    {"extra_download_paths", kind::texts, at<where::in_extra_paths>, extra_path_count, 1},
};

}  // namespace kswitch::document
