// Any bytes as kirwel.dat, loaded and reported. The loaded image must be the
// file's first 86,400 bytes with zero fill; every text must read up to its
// first NUL or its field's end and never beyond; the report must have 4545
// lines plus one for each line break inside a text it shows; and it must not
// depend on any byte outside what its texts show: changing one text changes
// exactly one line, while bytes behind a NUL and reserved bytes change none.
// The same holds for the JSON document, which must also fit the buffer made
// for the longest one and show every control character escaped. And the
// report must be, byte for byte, what the C library's printf prints for the
// same rows: the printf program of bench/printf_floor.c, built in here.
#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "board/board_file.hpp"
#include "board/by_path.hpp"
#include "document/json_document.hpp"
#include "fuzz_support.hpp"
#include "report/report.hpp"

// bench/printf_floor.c's report of the 86,400 bytes at board (fuzz/printf_floor_report.cpp).
void printf_floor_report(const unsigned char* board, FILE* out);

namespace kswitch {
namespace {

// The report as the C library prints it, into memory.
std::string printf_report(const config_image& image) {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* memory = ::open_memstream(&text, &size);
  if (memory == nullptr) fuzz::fail("open_memstream failed");
  printf_floor_report(reinterpret_cast<const unsigned char*>(&image), memory);
  std::fclose(memory);
  std::string report(text, size);
  std::free(text);
  return report;
}

// Calls f(field, shown) for every text of the image; shown is false for the
// one text the report never prints, the download password.
template <class Image, class F>
void for_each_text(Image& image, F&& f) {
  auto& h = image.header;
  f(h.sysop, true);
  for (auto& t : h.modem_init) f(t, true);
  for (auto& t : h.parms) f(t, true);
  f(h.email_files, true);
  for (auto& t : h.message_base_text1) f(t, true);
  for (auto& t : h.message_base_text2) f(t, true);
  f(h.work_file_path, true);
  for (auto& t : h.logon_doors) f(t, true);
  for (auto& t : h.timed_doors) f(t, true);
  for (auto& lib : image.libraries) {
    f(lib.lib_name, true);
    f(lib.upload_path, true);
    f(lib.download_password, false);
    f(lib.librarian, true);
    for (auto& c : lib.categories) {
      f(c.category_name, true);
      f(c.download_path, true);
    }
  }
  for (auto& menu : image.menus) {
    for (auto& t : menu.select) f(t, true);
    for (auto& t : menu.action) f(t, true);
  }
  for (auto& t : image.extra_download_paths) f(t, true);
}

template <std::size_t N>
std::size_t shown_length(const text<N>& field) {
  const void* nul = std::memchr(field.c, '\0', N);
  return nul != nullptr ? std::size_t(static_cast<const char*>(nul) - field.c) : N;
}

template <std::size_t N>
void flip(reserved<N>& area) {
  for (auto& b : area.b) b ^= 0x5A;
}

// The number of lines in which two reports of the same line count differ.
std::size_t lines_differing(const std::string& a, const std::string& b) {
  std::size_t differing = 0, at_a = 0, at_b = 0;
  while (at_a < a.size() && at_b < b.size()) {
    const std::size_t end_a = a.find('\n', at_a), end_b = b.find('\n', at_b);
    differing += a.compare(at_a, end_a - at_a, b, at_b, end_b - at_b) != 0;
    at_a = end_a + 1;
    at_b = end_b + 1;
  }
  return differing;
}

std::uint64_t hash_of(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037ULL;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
  return h;
}

std::size_t count_of(const char* data, std::size_t size, char c) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < size; ++i) n += data[i] == c;
  return n;
}

}  // namespace
}  // namespace kswitch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kswitch;
  using fuzz::check;
  const std::string path = fuzz::board_path();
  testing::write_bytes(path, fuzz::bytes(data, data + size));

  const auto image = std::make_unique<config_image>();  // zero-filled, as the tool makes it
  check(load_config(*image, path), "load_config refused a regular file");
  const auto* loaded = reinterpret_cast<const unsigned char*>(image.get());
  const std::size_t kept = size < config_file_size ? size : config_file_size;
  check(kept == 0 || std::memcmp(loaded, data, kept) == 0, "the image differs from the file's first bytes");
  for (std::size_t i = kept; i < config_file_size; ++i)
    check(loaded[i] == 0, "the image is not zero past a short file");

  std::size_t breaks_shown = 0;
  for_each_text(*image, [&](const auto& field, bool shown) {
    using field_type = std::remove_cvref_t<decltype(field)>;
    constexpr std::size_t width = field_type::width;
    static_assert(sizeof(field_type) == width);
    const std::size_t length = shown_length(field);
    // The same text in an allocation of exactly its width: a read one byte
    // past the field is a heap overflow there.
    const auto alone = std::make_unique<field_type>(field);
    const std::string_view view = alone->view();
    check(view.data() == alone->c && view.size() == length, "a text view is not the field up to its NUL or its end");
    if (shown) breaks_shown += count_of(field.c, length, '\n');
  });

  const std::string report = render_report(*image);
  if (report != printf_report(*image)) fuzz::fail("the report differs from what printf prints for the same rows");
  check(report.find('\0') == std::string::npos, "the report holds a NUL");
  check(!report.empty() && report.back() == '\n', "the report does not end with a line end");
  const std::size_t lines = count_of(report.data(), report.size(), '\n');
  check(breaks_shown != 0 || lines == 4545, "a report without line breaks in its texts is not 4545 lines");
  check(lines == 4545 + breaks_shown, "the report's lines do not match the line breaks in its texts");

  const std::string document = render_json(*image, file_digest{});
  check(document.size() <= json_document_size_limit, "the JSON document is longer than the longest one can be");
  static const std::size_t document_lines = [] {
    const std::string empty = render_json(*std::make_unique<config_image>(), file_digest{});
    return count_of(empty.data(), empty.size(), '\n');
  }();
  check(count_of(document.data(), document.size(), '\n') == document_lines,
        "the JSON document's lines are not one a member, as for an empty board");
  for (const char c : document)
    check(static_cast<unsigned char>(c) >= 0x20 || c == '\n', "the JSON document holds a control character unescaped");
  if (breaks_shown != 0) return 0;

  // One text, picked by the input, gets other characters (a NUL-ended "x"
  // when it was empty); another gets other bytes behind its NUL; every
  // reserved byte changes. A report that reads past a field, or shows what
  // lies behind a NUL, then differs in more lines than the one text's.
  std::size_t texts = 0;
  for_each_text(*image, [&](const auto&, bool) { ++texts; });
  const std::uint64_t pick = hash_of(data, size);
  const std::size_t changed_text = pick % texts, hidden_text = (pick >> 32) % texts;
  const auto changed = std::make_unique<config_image>(*image);
  std::size_t index = 0, lines_expected = 0;
  for_each_text(*changed, [&](auto& field, bool shown) {
    const std::size_t length = shown_length(field);
    if (index == changed_text && shown) {
      lines_expected = 1;
      for (std::size_t i = 0; i < length; ++i) field.c[i] = field.c[i] == 'x' ? 'y' : 'x';
      if (length == 0) {
        field.c[0] = 'x';
        field.c[1] = '\0';  // every text is at least 4 wide
      }
    } else if (index == changed_text) {
      // The password shows only whether it is empty: keep that.
      for (std::size_t i = 0; i < length; ++i) field.c[i] = field.c[i] == 'x' ? 'y' : 'x';
    } else if (index == hidden_text) {
      for (std::size_t i = length + 1; i < sizeof field.c; ++i) field.c[i] ^= 0x5A;
    }
    ++index;
  });
  flip(changed->header.reserved_3550);
  flip(changed->header.reserved_7014);
  flip(changed->header.reserved_7708);
  flip(changed->header.reserved_7908);
  const std::string changed_report = render_report(*changed);
  check(count_of(changed_report.data(), changed_report.size(), '\n') == 4545,
        "bytes behind a NUL or reserved bytes changed the report's line count");
  const std::size_t differing_members = lines_differing(document, render_json(*changed, file_digest{}));
  if (differing_members != lines_expected)
    fuzz::fail("changing text " + std::to_string(changed_text) + " (and hidden bytes of text " +
               std::to_string(hidden_text) + ") changed " + std::to_string(differing_members) +
               " lines of the JSON document, not " + std::to_string(lines_expected));
  const std::size_t differing = lines_differing(report, changed_report);
  if (differing != lines_expected)
    fuzz::fail("changing text " + std::to_string(changed_text) + " (and hidden bytes of text " +
               std::to_string(hidden_text) + ") changed " + std::to_string(differing) + " report lines, not " +
               std::to_string(lines_expected));
  return 0;
}
