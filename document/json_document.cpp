#include "json_document.hpp"

#include "json_printer.hpp"
#include "members.hpp"
#include "report/password.hpp"

namespace kswitch {

namespace {

using document::kind;
using document::member;
using document::position;

std::size_t text_length(const document::field& f) { return stored_text(f.text, f.width).size(); }

void source(json_printer& out, std::string_view key, const file_digest& digest) {
  char hex[2 * sha256_size];
  for (std::size_t i = 0; i < sha256_size; ++i) {
    hex[2 * i] = "0123456789abcdef"[digest.sha256[i] >> 4];
    hex[2 * i + 1] = "0123456789abcdef"[digest.sha256[i] & 0xFu];
  }
  out.open_object(key);
  out.number(document::source_size, std::uint64_t(digest.size));
  out.string(document::source_sha256, hex, sizeof hex, sizeof hex);
  out.close();
}

// The members of one object; number is the object's own, as an item of its
// array, and depth how many arrays lie around it.
void members(json_printer& out, std::span<const member> list, const config_image& image, const file_digest& digest,
             position at, std::size_t depth, int number) {
  for (const member& m : list) {
    switch (m.how) {
      case kind::text:
      case kind::full_text: {
        const document::field f = m.locate(image, at);
        out.string(m.key, f.text, text_length(f), f.width);
        break;
      }
      case kind::signed_word:
        out.number(m.key, int(m.locate(image, at).signed_word->value()));
        break;
      case kind::unsigned_word: {
        const document::field f = m.locate(image, at);
        out.number(m.key,
                   int(f.unsigned_word != nullptr ? f.unsigned_word->value() : std::uint16_t(f.signed_word->value())));
        break;
      }
      case kind::password: {
        const bool set = text_length(m.locate(image, at)) != 0;
        out.string(m.key, password_mask, set ? sizeof password_mask - 1 : 0, sizeof password_mask - 1);
        break;
      }
      case kind::number:
        out.number(m.key, number);
        break;
      case kind::format:
        out.string(m.key, config_file_name.data(), config_file_name.size(), config_file_name.size());
        break;
      case kind::format_version:
        out.number(m.key, document::version);
        break;
      case kind::source:
        source(out, m.key, digest);
        break;
      case kind::object:
        out.open_object(m.key);
        members(out, m.members, image, digest, at, depth, number);
        out.close();
        break;
      case kind::objects:
        out.open_array(m.key);
        for (std::size_t i = 0; i < m.count; ++i) {
          at[depth] = i;
          out.open_object();
          members(out, m.members, image, digest, at, depth + 1, m.first_number + int(i));
          out.close();
        }
        out.close();
        break;
      case kind::texts:
        out.open_array(m.key);
        for (std::size_t i = 0; i < m.count; ++i) {
          at[depth] = i;
          const document::field f = m.locate(image, at);
          out.string({}, f.text, text_length(f), f.width);
        }
        out.close();
        break;
    }
  }
}

void document_of(json_printer& out, const config_image& image, const file_digest& digest) {
  out.open_object();
  members(out, document::document_members, image, digest, {}, 0, 0);
  out.close();
}

}  // namespace

void print_json(const config_image& image, const file_digest& source, out_buffer& out) {
  json_printer to_buffer{out};
  document_of(to_buffer, image, source);
}

std::size_t render_json(const config_image& image, const file_digest& source, char* memory, std::size_t capacity) {
  if (capacity == 0) {
    out_buffer none{memory, 0};
    print_json(image, source, none);
    return none.length();
  }
  out_buffer to_memory{memory, capacity - 1};  // and a NUL behind what is kept
  print_json(image, source, to_memory);
  memory[to_memory.kept().size()] = '\0';
  return to_memory.length();
}

}  // namespace kswitch
