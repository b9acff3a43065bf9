#include "apply.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "document/reader.hpp"
#include "menu_switch.hpp"
#include "messages.hpp"

namespace kswitch {

namespace {

using document::fault;

// Starts a line about the document or one of its members: "kswitch: ",
// then its name or path and ": ".
void begin_line(const output::messages& says, const char* about) {
  std::fprintf(says.stream, "%s%s: ", says.prefix, about);
}

// The document's bytes, from the file named or from standard input; false
// with the reason said when it cannot be read or is larger than any
// document.
bool read_input(const char* path, const char* name, std::string& into, const output::messages& says) {
  std::FILE* in = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
  if (in == nullptr) {
    begin_line(says, name);
    std::fprintf(says.stream, messages::cannot_read_document, std::strerror(errno));
    return false;
  }
  char block[1 << 16];
  errno = 0;
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, in);
    into.append(block, got);
    if (into.size() > document::input_limit || got < sizeof block) break;
  }
  const int error = std::ferror(in) ? (errno != 0 ? errno : EIO) : 0;
  // Read to its end, so a late error on closing it changes nothing.
  if (in != stdin) static_cast<void>(std::fclose(in));
  if (error != 0) {
    begin_line(says, name);
    std::fprintf(says.stream, messages::cannot_read_document, std::strerror(error));
    return false;
  }
  if (into.size() > document::input_limit) {
    begin_line(says, name);
    std::fprintf(says.stream, messages::document_too_large, document::input_limit);
    return false;
  }
  return true;
}

// One problem of the document, on its own line.
void say_problem(const document::problem& p, const char* name, const output::messages& says) {
  namespace words = messages::document;
  std::FILE* to = says.stream;
  begin_line(says, p.path.empty() ? name : p.path.c_str());
  const char* detail = p.detail.c_str();
  switch (p.what) {
    case fault::not_json:
      std::fprintf(to, words::not_json, p.a, p.b, detail);
      break;
    case fault::too_deep:
      std::fputs(words::too_deep, to);
      break;
    case fault::too_many_values:
      std::fputs(words::too_many_values, to);
      break;
    case fault::not_a_document:
      std::fprintf(to, words::not_a_document, detail);
      break;
    case fault::unknown_member:
      std::fprintf(to, words::unknown_member, detail);
      break;
    case fault::given_twice:
      std::fputs(words::given_twice, to);
      break;
    case fault::wrong_type:
      std::fprintf(to, words::wrong_type, detail, p.expected.c_str());
      break;
    case fault::not_whole:
      std::fprintf(to, words::not_whole, detail);
      break;
    case fault::out_of_range:
      std::fprintf(to, words::out_of_range, detail, p.a, p.b);
      break;
    case fault::too_long:
      std::fprintf(to, words::too_long, p.a, p.b);
      break;
    case fault::no_room_for_nul:
      std::fprintf(to, words::no_room_for_nul, p.a, p.b);
      break;
    case fault::no_byte:
      std::fprintf(to, words::no_byte, detail, p.a);
      break;
    case fault::nul_in_text:
      std::fputs(words::nul_in_text, to);
      break;
    case fault::wrong_length:
      std::fprintf(to, words::wrong_length, p.a, p.b);
      break;
    case fault::wrong_number:
      std::fprintf(to, words::wrong_number, detail, p.b);
      break;
    case fault::wrong_format:
      std::fprintf(to, words::wrong_format, detail);
      break;
    case fault::wrong_version:
      std::fprintf(to, words::wrong_version, detail, document::version);
      break;
    case fault::missing:
      std::fputs(words::missing, to);
      break;
    case fault::not_a_digest:
      std::fputs(words::not_a_digest, to);
      break;
  }
}

// The document read and checked, or false once its problems are said.
bool read_and_check(const char* path, const char* name, document::reading& into, const output::messages& says) {
  try {
    std::string input;
    if (!read_input(path, name, input, says)) return false;
    into = document::read_document(input);
  } catch (const std::bad_alloc&) {
    begin_line(says, name);
    std::fputs(messages::document_needs_memory, says.stream);
    return false;
  } catch (const std::exception& e) {
    begin_line(says, name);
    std::fprintf(says.stream, messages::cannot_read_document, e.what());
    return false;
  }
  for (const document::problem& p : into.problems) say_problem(p, name, says);
  return into.problems.empty();
}

bool same_file(const file_digest& a, const file_digest& b) {
  return a.size == b.size && std::memcmp(a.sha256, b.sha256, sha256_size) == 0;
}

// Each change as a line, from the board as loaded to the board as it is.
void say_changes(const document::reading& doc, const config_image& before, const config_image& after, std::FILE* out) {
  static char old_value[document::json_value_room + 1], new_value[document::json_value_room + 1];
  for (const document::given& g : doc.fields) {
    if (!g.changed) continue;
    *document::json_value(g, before, old_value) = '\0';
    *document::json_value(g, after, new_value) = '\0';
    std::fprintf(out, messages::change, g.path.c_str(), old_value, new_value);
  }
}

}  // namespace

output::ending apply(const command_line& request, config_image& image, board_file& board, std::FILE* out,
                     const output::messages& says) {
  if (request.menu_words || request.json) {
    output::say(says, messages::apply_alone);
    return output::ending::refused;
  }
  if (request.apply == nullptr) {
    output::say(says, request.apply_without_document ? messages::apply_needs_document : messages::dry_run_needs_apply);
    return output::ending::refused;
  }
  const char* name = std::strcmp(request.apply, "-") == 0 ? messages::standard_input : request.apply;
  document::reading doc;
  if (!read_and_check(request.apply, name, doc, says)) return output::ending::refused;

  // From here on the run needs no heap: the document is read, and what the
  // board held is kept here for the lines that say what changed.
  static config_image before;
  static file_digest loaded;
  // Only a document that names its source needs the whole file digested.
  file_digest* const digest = doc.has_source ? &loaded : nullptr;
  if (!board.find()) {
    output::say(says, messages::cannot_find);
    return output::ending::refused;
  }
  if (request.dry_run) {
    if (!board.load(image, digest)) {
      output::say(says, messages::cannot_find);
      return output::ending::refused;
    }
  } else {
    switch (board.load_for_exchange(image, digest)) {
      case board_file::exchange_load::with_turn:
        break;
      case board_file::exchange_load::without_turn:
        board.close();
        say_not_saved(board, says);
        return output::ending::not_saved;
      case board_file::exchange_load::no_board:
        output::say(says, messages::cannot_find);
        return output::ending::refused;
    }
  }
  if (doc.has_source && !same_file(doc.source, loaded)) {
    // Never over another's edit: this document was printed from other bytes.
    board.close();
    output::say(says, messages::changed_since_printed);
    return output::ending::refused;
  }
  before = image;
  const document::applied applied = document::apply_to(doc, image);
  if (applied.overfills != 0 || applied.changes == 0 || request.dry_run) board.close();
  if (applied.overfills != 0) {
    for (const document::given& g : doc.fields)
      if (g.overfills) {
        begin_line(says, g.path.c_str());
        std::fprintf(says.stream, messages::document::no_room_for_nul, (long long)g.bytes.size(),
                     (long long)g.of->locate(image, g.at).width - 1);
      }
    return output::ending::refused;
  }
  if (applied.changes != 0 && !request.dry_run && !board.save(image)) {
    say_not_saved(board, says);
    return output::ending::not_saved;
  }
  say_changes(doc, before, image, out);
  return output::ending::done;
}

}  // namespace kswitch
