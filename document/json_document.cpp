#include "json_document.hpp"

#include <cstring>
#include <iterator>
#include <utility>

#include "json_printer.hpp"
#include "members.hpp"
#include "print/rendered.hpp"
#include "report/password.hpp"

namespace kswitch {

namespace {

using document::kind;
using document::member;
using document::position;

KSWITCH_INLINE std::size_t text_length(const member& m, const document::field& f) {
  return conversions::field_length(f.text, m.width);
}

// The file's SHA-256 as the document gives it: 64 hexadecimal digits in
// lower case.
void put_digest(json_printer& out, std::string_view key, const file_digest& digest) {
  char hex[2 * sha256_size];
  for (std::size_t i = 0; i < sha256_size; ++i) {
    hex[2 * i] = "0123456789abcdef"[digest.sha256[i] >> 4];
    hex[2 * i + 1] = "0123456789abcdef"[digest.sha256[i] & 0xFu];
  }
  out.string(key, hex, sizeof hex, sizeof hex);
}

// The members of one object, List[0] to List[N - 1]; number is the object's
// own, as an item of its array, and Depth how many arrays lie around it.
// The table is walked while the code is compiled: each member becomes the
// code that prints it, its key a block of known size and its field's place
// a constant, so that the document costs what one written out by hand does.
template <const member* List, std::size_t N, std::size_t Depth>
void members(json_printer& out, const config_image& image, const file_digest& digest, position at, int number);

template <const member* List, std::size_t I, std::size_t Depth>
KSWITCH_INLINE void one(json_printer& out, const config_image& image, const file_digest& digest, position& at,
                        int number) {
  static constexpr const member& M = List[I];
  if constexpr (M.how == kind::text || M.how == kind::full_text) {
    const document::field f = M.place.read(image, at);
    out.string(M.key, f.text, text_length(M, f), M.width);
  } else if constexpr (document::is_word(M.how)) {
    out.number(M.key, int(document::word_value(M, M.place.read(image, at))));
  } else if constexpr (M.how == kind::password) {
    const document::field f = M.place.read(image, at);
    const std::string_view shown = shown_password(std::string_view(f.text, text_length(M, f)));
    out.string(M.key, shown.data(), shown.size(), sizeof password_mask - 1);
  } else if constexpr (M.how == kind::number) {
    out.number(M.key, number);
  } else if constexpr (M.how == kind::document_of) {
    out.string(M.key, config_file_name.data(), config_file_name.size(), config_file_name.size());
  } else if constexpr (M.how == kind::document_version) {
    out.number(M.key, document::version);
  } else if constexpr (M.how == kind::file_size) {
    out.number(M.key, std::uint64_t(digest.size));
  } else if constexpr (M.how == kind::file_digest) {
    put_digest(out, M.key, digest);
  } else if constexpr (M.how == kind::object) {
    out.open_object(M.key);
    members<M.members.data(), M.members.size(), Depth>(out, image, digest, at, number);
    out.close();
  } else if constexpr (M.how == kind::objects) {
    out.open_array(M.key);
    for (std::size_t i = 0; i < M.count; ++i) {
      at[Depth] = i;
      out.open_object();
      members<M.members.data(), M.members.size(), Depth + 1>(out, image, digest, at, M.first_number + int(i));
      out.close();
    }
    out.close();
  } else if constexpr (M.how == kind::texts) {
    out.open_array(M.key);
    for (std::size_t i = 0; i < M.count; ++i) {
      at[Depth] = i;
      const document::field f = M.place.read(image, at);
      out.string({}, f.text, text_length(M, f), M.width);
    }
    out.close();
  }
}

template <const member* List, std::size_t N, std::size_t Depth>
void members(json_printer& out, const config_image& image, const file_digest& digest, position at, int number) {
  // The comma fold runs left to right, so members appear in the order of the list.
  [&]<std::size_t... I>(std::index_sequence<I...>) { (one<List, I, Depth>(out, image, digest, at, number), ...); }
  (std::make_index_sequence<N>{});
}

void document_of(json_printer& out, const config_image& image, const file_digest& digest) {
  out.open_object();
  members<document::document_members, std::size(document::document_members), 0>(out, image, digest, {}, 0);
  out.close();
}

}  // namespace

void print_json(const config_image& image, const file_digest& source, out_buffer& out) {
  json_printer to_buffer{out};
  document_of(to_buffer, image, source);
}

std::size_t render_json(const config_image& image, const file_digest& source, char* memory, std::size_t capacity) {
  return printed_into(memory, capacity, [&](out_buffer& out) { print_json(image, source, out); });
}

}  // namespace kswitch
