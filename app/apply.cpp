#include "apply.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "board_messages.hpp"
#include "board_size.hpp"
#include "document/changes.hpp"
#include "document/check.hpp"
#include "messages.hpp"
#include "os/input.hpp"
#include "print/shown.hpp"

namespace kswitch {

namespace {

// An apply speaks as a JSON run: on standard error, each line after the
// prefix; a line about the document names it first, as given (outside
// text, shown escaped; without the heap, which may have run out).
void say_about(const std::string& name, const char* line) {
  std::fprintf(stderr, "%s%s: %s", messages::prefix, shown_text(name).c_str(), line);
}

// The document's bytes, from the file named or from standard input, which
// is waited for; false with the reason said when it cannot be read or is
// larger than any document.
bool read_input(const char* path, const std::string& name, std::string& into) {
  char block[1 << 16];
  int error = 0;
  if (std::strcmp(path, "-") == 0) {
    std::size_t got = 0;
    do {
      error = os::read_standard_input(block, sizeof block, got);
      into.append(block, got);
    } while (error == 0 && got != 0 && into.size() <= document::input_limit);
  } else {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
      say_about(name, "");
      std::fprintf(stderr, messages::cannot_read_document, std::strerror(errno));
      return false;
    }
    errno = 0;
    for (;;) {
      const std::size_t got = std::fread(block, 1, sizeof block, in);
      into.append(block, got);
      if (into.size() > document::input_limit || got < sizeof block) break;
    }
    error = std::ferror(in) ? (errno != 0 ? errno : EIO) : 0;
    // Read to its end, so a late error on closing it changes nothing.
    static_cast<void>(std::fclose(in));
  }
  if (error != 0) {
    say_about(name, "");
    std::fprintf(stderr, messages::cannot_read_document, std::strerror(error));
    return false;
  }
  if (into.size() > document::input_limit) {
    say_about(name, "");
    std::fprintf(stderr, messages::document_too_large, document::input_limit);
    return false;
  }
  return true;
}

// The problems, each on its own line, in document order; together at most
// as long as the document itself (and a few lines more, so that a small
// document's are all said), then one line says how many more there were.
void say_problems(const std::vector<document::problem>& problems, const std::string& name, std::size_t document_size) {
  const std::size_t budget = document_size + 4096;
  std::size_t said_bytes = 0, said = 0;
  for (const document::problem& p : problems) {
    const std::string line = messages::prefix + document::said(p, name);
    if (said_bytes + line.size() > budget) break;
    std::fputs(line.c_str(), stderr);
    said_bytes += line.size();
    ++said;
  }
  if (said == problems.size()) return;
  say_about(name, "");
  std::fprintf(stderr, messages::problems_not_said, problems.size() - said);
}

// The document read and checked; false once it is said why it cannot be
// applied to any board. Problems that only the board can tell are left in
// into.
bool read_and_check(const char* path, const std::string& name, document::reading& into, std::size_t& size) {
  std::string input;
  if (!read_input(path, name, input)) return false;
  size = input.size();
  into = document::read_document(input);
  if (into.problems.empty() || document::only_the_board_can_tell(into)) return true;
  say_problems(into.problems, name, size);
  return false;
}

bool same_file(const file_digest& a, const file_digest& b) {
  return a.size == b.size && std::memcmp(a.sha256, b.sha256, sha256_size) == 0;
}

// Whether the board holds every text of the document that fills its field.
// Needs no heap: it is asked again under the lock.
bool holds_every_full_text(const document::reading& doc, const config_image& image) {
  for (const document::given& g : doc.fields)
    if (g.fills_field && stored_text(g.of->place.read(image, g.at).text, g.of->width) != g.bytes) return false;
  return true;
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

// What the document may not do to this board, said: it was printed from
// other bytes, or it fills a field with a text the board does not hold.
// False when it may not be applied.
bool fits_board(const document::reading& doc, const config_image& image, const file_digest& loaded,
                const std::string& name, std::size_t document_size, const output::message_sink& says) {
  // Never over another's edit: a document that names its source applies
  // to those bytes alone.
  if (doc.has_source && !same_file(doc.source, loaded)) {
    output::say(says, messages::changed_since_printed);
    return false;
  }
  if (holds_every_full_text(doc, image)) return true;
  say_problems(document::board_problems(doc, image), name, document_size);
  return false;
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

  // The document needs the heap; the board, from its load with the lock to
  // the lines that say what changed, needs none. What it held is kept
  // here for those lines.
  static config_image before;
  static file_digest loaded;
  document::reading doc;
  std::size_t document_size = 0;
  std::string name;
  // Whether the board was read as a report reads it: enough to tell that
  // nothing changes, which needs no lock and no right to write. A board
  // that only an exchange's wait reaches (another program holds it for the
  // moment) is left to that wait, as before.
  bool read = false;
  try {
    name = std::strcmp(request.apply, "-") == 0 ? messages::standard_input : request.apply;
    if (!read_and_check(request.apply, name, doc, document_size)) return output::ending::refused;
    // Only a document that names its source needs the whole file digested.
    read = board.find() && board.load(image, doc.has_source ? &loaded : nullptr);
    if (!read && (request.dry_run || !board.find())) {
      // No board holds the texts that fill their fields.
      say_problems(doc.problems, name, document_size);
      say_not_found(board, says);
      return output::ending::refused;
    }
    if (read) {
      say_size(board);
      if (!fits_board(doc, image, loaded, name, document_size, says)) return output::ending::refused;
    }
  } catch (const std::bad_alloc&) {
    say_about(name.empty() ? std::string(messages::standard_input) : name, messages::document_needs_memory);
    return output::ending::refused;
  } catch (const std::exception& e) {
    say_about(name, "");
    std::fprintf(stderr, messages::cannot_read_document, e.what());
    return output::ending::refused;
  }

  if (read) {
    // What would change, against the board as it was read.
    before = image;
    const std::size_t changes = document::apply_to(doc, image);
    if (changes != 0 && request.dry_run) say_changes(doc, before, image, out);
    if (changes == 0 || request.dry_run) {
      if (request.dry_run) {
        // After the lines of what would change, which leave first.
        output::flush();
        output::say(says, messages::dry_run_saved_nothing);
      }
      return output::ending::done;
    }
    // The save's load looks the board up again.
    if (!board.find()) {
      say_not_found(board, says);
      return output::ending::refused;
    }
  }

  // The save, with the exchange's lock, against the board as it is then.
  // The size of a board not read above is said once it is let go of.
  const auto let_go = [&] {
    board.close();
    if (!read) say_size(board);
  };
  image = config_image{};  // a short file leaves the rest of it as it is
  switch (board.load_for_save(image, doc.has_source ? &loaded : nullptr, say_when_waiting(board))) {
    case board_file::loaded::with_turn:
      break;
    case board_file::loaded::without_turn:
      let_go();
      say_not_saved(board, says);
      return output::ending::not_saved;
    case board_file::loaded::no_board:
      say_not_found(board, says);
      return output::ending::refused;
  }
  const bool same_source = !doc.has_source || same_file(doc.source, loaded);
  if (!same_source || !holds_every_full_text(doc, image)) {
    // Changed since the look above, or not read then: said with the board
    // let go of.
    let_go();
    try {
      fits_board(doc, image, loaded, name, document_size, says);
    } catch (const std::bad_alloc&) {
      say_about(name, messages::document_needs_memory);
    }
    return output::ending::refused;
  }
  before = image;
  if (document::apply_to(doc, image) == 0) {
    let_go();  // nothing to change, or another made the same changes meanwhile
    return output::ending::done;
  }
  const bool saved = board.save(image);
  let_go();
  if (!saved) {
    say_not_saved(board, says);
    return output::ending::not_saved;
  }
  say_changes(doc, before, image, out);
  return output::ending::done;
}

}  // namespace kswitch
