#include "apply.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "board_messages.hpp"
#include "document/reader.hpp"
#include "messages.hpp"

namespace kswitch {

namespace {

using document::fault;

// Starts a line about the document or one of its members: "kswitch: ",
// then its name or path and ": ".
// An apply speaks as a JSON run: on standard error, each line after the
// prefix.
void begin_line(const char* about) { std::fprintf(stderr, "%s%s: ", messages::prefix, about); }

// The document's bytes, from the file named or from standard input; false
// with the reason said when it cannot be read or is larger than any
// document.
bool read_input(const char* path, const char* name, std::string& into) {
  std::FILE* in = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
  if (in == nullptr) {
    begin_line(name);
    std::fprintf(stderr, messages::cannot_read_document, std::strerror(errno));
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
    begin_line(name);
    std::fprintf(stderr, messages::cannot_read_document, std::strerror(error));
    return false;
  }
  if (into.size() > document::input_limit) {
    begin_line(name);
    std::fprintf(stderr, messages::document_too_large, document::input_limit);
    return false;
  }
  return true;
}

// One problem of the document, on its own line.
void say_problem(const document::problem& p, const char* name) {
  std::FILE* const to = stderr;
  begin_line(p.path.empty() ? name : p.path.c_str());
  const char* detail = p.detail.c_str();
  switch (p.what) {
    case fault::not_json:
      std::fprintf(to, messages::problem_not_json, p.a, p.b, detail);
      break;
    case fault::too_deep:
      std::fputs(messages::problem_too_deep, to);
      break;
    case fault::too_many_values:
      std::fputs(messages::problem_too_many_values, to);
      break;
    case fault::not_a_document:
      std::fprintf(to, messages::problem_not_a_document, detail);
      break;
    case fault::unknown_member:
      std::fprintf(to, messages::problem_unknown_member, detail);
      break;
    case fault::given_twice:
      std::fputs(messages::problem_given_twice, to);
      break;
    case fault::wrong_type:
      std::fprintf(to, messages::problem_wrong_type, detail, p.expected.c_str());
      break;
    case fault::not_whole:
      std::fprintf(to, messages::problem_not_whole, detail);
      break;
    case fault::out_of_range:
      std::fprintf(to, messages::problem_out_of_range, detail, p.a, p.b);
      break;
    case fault::too_long:
      std::fprintf(to, messages::problem_too_long, p.a, p.b);
      break;
    case fault::no_room_for_nul:
      std::fprintf(to, messages::problem_no_room_for_nul, p.a, p.b);
      break;
    case fault::no_byte:
      std::fprintf(to, messages::problem_no_byte, detail, p.a);
      break;
    case fault::nul_in_text:
      std::fputs(messages::problem_nul_in_text, to);
      break;
    case fault::wrong_length:
      std::fprintf(to, messages::problem_wrong_length, p.a, p.b);
      break;
    case fault::wrong_number:
      std::fprintf(to, messages::problem_wrong_number, detail, p.b);
      break;
    case fault::wrong_format:
      std::fprintf(to, messages::problem_wrong_format, detail);
      break;
    case fault::wrong_version:
      std::fprintf(to, messages::problem_wrong_version, detail, document::version);
      break;
    case fault::missing:
      std::fputs(messages::problem_missing, to);
      break;
    case fault::not_a_digest:
      std::fputs(messages::problem_not_a_digest, to);
      break;
  }
}

// The document read and checked, or false once its problems are said.
bool read_and_check(const char* path, const char* name, document::reading& into) {
  try {
    std::string input;
    if (!read_input(path, name, input)) return false;
    into = document::read_document(input);
  } catch (const std::bad_alloc&) {
    begin_line(name);
    std::fputs(messages::document_needs_memory, stderr);
    return false;
  } catch (const std::exception& e) {
    begin_line(name);
    std::fprintf(stderr, messages::cannot_read_document, e.what());
    return false;
  }
  for (const document::problem& p : into.problems) say_problem(p, name);
  return into.problems.empty();
}

bool same_file(const file_digest& a, const file_digest& b) {
  return a.size == b.size && std::memcmp(a.sha256, b.sha256, sha256_size) == 0;
}

// Each change as a line, from the board as loaded to the board as it is,
// into standard output's buffer. The lines of a document that changes every
// text can be longer than the longest document the buffer is sized for:
// what is held is written out when the next line does not fit (the board
// is let go of by now).
void say_changes(const document::reading& doc, const config_image& before, const config_image& after, out_buffer& out) {
  static char old_value[document::json_value_room + 1], new_value[document::json_value_room + 1];
  static char line[2 * sizeof old_value + 256];
  for (const document::given& g : doc.fields) {
    if (!g.changed) continue;
    *document::json_value(g, before, old_value) = '\0';
    *document::json_value(g, after, new_value) = '\0';
    const int n = std::snprintf(line, sizeof line, messages::change, g.path.c_str(), old_value, new_value);
    if (n <= 0) continue;
    const std::size_t size = std::size_t(n) < sizeof line ? std::size_t(n) : sizeof line - 1;
    if (!out.has_room(size)) output::flush();
    out.append(line, size);
  }
}

}  // namespace

output::ending apply(const command_line& request, config_image& image, board_file& board, out_buffer& out,
                     const output::message_sink& says) {
  if (request.apply == nullptr) {
    output::say(says, request.apply_without_document ? messages::apply_needs_document : messages::dry_run_needs_apply);
    return output::ending::refused;
  }
  if (request.menu_words || request.json) {
    output::say(says, messages::apply_alone);
    return output::ending::refused;
  }
  const char* name = std::strcmp(request.apply, "-") == 0 ? messages::standard_input : request.apply;
  document::reading doc;
  if (!read_and_check(request.apply, name, doc)) return output::ending::refused;

  // From here on the run needs no heap: the document is read, and what the
  // board held is kept here for the lines that say what changed.
  static config_image before;
  static file_digest loaded;
  // Only a document that names its source needs the whole file digested.
  file_digest* const digest = doc.has_source ? &loaded : nullptr;
  if (!board.find()) {
    say_not_found(board, says);
    return output::ending::refused;
  }
  if (request.dry_run) {
    if (!board.load(image, digest)) {
      say_not_found(board, says);
      return output::ending::refused;
    }
  } else {
    switch (board.load_for_save(image, digest)) {
      case board_file::loaded::with_turn:
        break;
      case board_file::loaded::without_turn:
        board.close();
        say_not_saved(board, says);
        return output::ending::not_saved;
      case board_file::loaded::no_board:
        say_not_found(board, says);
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
        begin_line(g.path.c_str());
        std::fprintf(stderr, messages::problem_no_room_for_nul, (long long)g.bytes.size(),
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
