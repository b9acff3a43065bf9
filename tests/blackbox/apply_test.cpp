// --apply: a document printed by --json, edited, applied back by the built
// tool; what it writes, what it refuses and what it says. The documents are
// edited here as JSON values, the way a script edits them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "document/members.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using json = nlohmann::ordered_json;
using testing::as_printed;
using testing::bytes;
using testing::entry_state;
using testing::read_bytes;
using testing::run_result;
using testing::run_tool;
using testing::scratch_dir;
using testing::write_bytes;

// The sample, with bytes behind two NULs that the tool must leave there:
// library 4's name and library 6's password, which is set.
bytes board_with_hidden_bytes() {
  bytes file = read_bytes(KSWITCH_SAMPLE);
  config_image image;
  std::memcpy(&image, file.data(), sizeof image);
  auto& name = image.libraries[3].lib_name;
  for (std::size_t i = name.view().size() + 1; i < sizeof name.c; ++i) name.c[i] = 'Z';
  auto& password = image.libraries[5].download_password;
  std::memcpy(password.c, "secret\0QQQQQ", sizeof password.c);
  std::memcpy(file.data(), &image, sizeof image);
  return file;
}

// A change to a file's image, made through the layout.
bytes changed(bytes file, const std::function<void(config_image&)>& change) {
  config_image image;
  std::memcpy(&image, file.data(), sizeof image);
  change(image);
  std::memcpy(file.data(), &image, sizeof image);
  return file;
}

// A board in a directory of its own, and the documents beside it in
// another, so that the board's directory holds the board alone.
struct board {
  scratch_dir dir;
  scratch_dir documents;
  std::filesystem::path file() const { return dir / "kirwel.dat"; }

  explicit board(const bytes& data) { write_bytes(file(), data); }

  json printed() const {
    const run_result r = run_tool(dir.path(), {"--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
  std::string document(const std::string& text, const std::string& name = "doc.json") const {
    const std::filesystem::path path = documents / name;
    write_bytes(path, bytes(text.begin(), text.end()));
    return path.string();
  }
  run_result apply(const std::string& text, std::vector<std::string> more = {}) const {
    more.insert(more.begin(), {"--apply", document(text)});
    return run_tool(dir.path(), more);
  }
};

// The line a refused document gets on standard error for one problem.
template <class... Args>
std::string problem(const std::string& about, const char* reason, Args... args) {
  char text[2048];
  if constexpr (sizeof...(args) == 0)
    std::snprintf(text, sizeof text, "%s", reason);
  else
    std::snprintf(text, sizeof text, reason, args...);
  return std::string(messages::prefix) + about + ": " + text;
}

// The line that says a change: the member's path, its old and new values
// as JSON.
std::string change_line(const std::string& path, const std::string& from, const std::string& to) {
  char text[2048];
  std::snprintf(text, sizeof text, messages::change, path.c_str(), from.c_str(), to.c_str());
  return text;
}

std::string head(int version = 2) { return R"({"format": "kirwel.dat", "format_version": )" + std::to_string(version); }

// Every board prints a document that, applied back as printed, from a file
// or from standard input, changes nothing: the file keeps its bytes, its
// file number and its times, and nothing is said.
TEST(Apply, PrintedDocumentAppliedBackChangesNothing) {
  const bytes sample = read_bytes(KSWITCH_SAMPLE);
  const std::pair<const char*, bytes> boards[] = {
      {"the sample", sample},
      {"all zero", bytes(config_file_size, 0)},
      {"all FF", bytes(config_file_size, 0xFF)},
      {"patterned, every text full", testing::patterned_file(config_file_size, 5)},
      {"short", testing::patterned_file(9000, 6)},
      {"with a tail", testing::patterned_file(config_file_size + 70000, 7)},
  };
  for (const auto& [what, data] : boards) {
    const board b(data);
    const run_result printed = run_tool(b.dir.path(), {"--json"});
    ASSERT_EQ(printed.status, 0) << what;
    const std::string doc = b.document(printed.out);
    const entry_state before = testing::state_of(b.file());
    for (const bool from_standard_input : {false, true}) {
      const run_result r =
          from_standard_input ? run_tool(b.dir.path(), {"--apply", "-"}, {.in_file = doc}) : b.apply(printed.out);
      const std::string how = std::string(what) + (from_standard_input ? ", from standard input" : ", from a file");
      EXPECT_EQ(r.status, 0) << how << ": " << r.err;
      EXPECT_EQ(r.out, "") << how;
      EXPECT_EQ(r.err, "") << how;
      EXPECT_TRUE(testing::state_of(b.file()) == before) << how << ": the file was written";
      EXPECT_EQ(b.dir.names(), testing::names_after_exchange()) << how;
    }
  }
}

// Where a JSON pointer (/libraries/3/lib_name) leads, as the tool names a
// member (libraries[3].lib_name).
std::string path_of(const std::string& pointer) {
  std::string path;
  for (std::size_t at = 1; at <= pointer.size();) {
    const std::size_t end = std::min(pointer.find('/', at), pointer.size());
    const std::string part = pointer.substr(at, end - at);
    if (!part.empty() && std::isdigit(static_cast<unsigned char>(part[0])))
      path += "[" + part + "]";
    else
      path += (path.empty() ? "" : ".") + part;
    at = end + 1;
  }
  return path;
}

// One edit a row, to the document the board printed: exactly the edited
// field's bytes change (a shorter text: its bytes and one NUL, the bytes
// behind as they were; a password wiped behind its new text), and one line
// a change says it, old value from the document, in document order.
TEST(Apply, EachEditWritesItsFieldAndSaysSo) {
  const bytes original = board_with_hidden_bytes();
  struct edit {
    std::string pointer;
    json value;
    std::string shown = {};  // the new value as the tool shows it, when not value's JSON
  };
  struct edit_case {
    const char* what;
    std::vector<edit> edits;  // in document order
    std::function<void(config_image&)> written;
  };
  const std::string full_init(40, 'A');
  const edit_case cases[] = {
      {"a shorter name, in code page 437 (\u00e1 is 0xA0)",
       {{"/libraries/3/lib_name", "Games & M\xC3\xA1s"}},
       [](config_image& i) { std::memcpy(i.libraries[3].lib_name.c, "Games & M\xA0s", 12); }},
      {"the baud rate as the word holds it",
       {{"/lines/1/baud", 38400}},
       [](config_image& i) { i.header.baud[1].set(-27136); }},
      {"a modem init filling its field, with no NUL",
       {{"/lines/2/modem_init", full_init}},
       [&](config_image& i) { std::memcpy(i.header.modem_init[2].c, full_init.data(), 40); }},
      {"a cost, negative", {{"/menus/5/entries/29/cost", -1}}, [](config_image& i) { i.menus[5].cost[29].set(-1); }},
      {"a password cleared, nothing of it left",
       {{"/libraries/5/download_password", ""}},
       [](config_image& i) { std::memset(i.libraries[5].download_password.c, 0, 12); }},
      {"a password set, masked in what is said",
       {{"/libraries/5/download_password", "open", "\"********\""}},
       [](config_image& i) { std::memcpy(i.libraries[5].download_password.c, "open\0\0\0\0\0\0\0\0", 12); }},
      {"control characters and DEL from their escapes",
       {{"/general/sysop", "Tab\there\x01\x7F", "\"Tab\\there\\u0001\\u007f\""}},
       [](config_image& i) { std::memcpy(i.header.sysop.c, "Tab\there\x01\x7F", 11); }},
      {"a message base's text and the last text of the file",
       {{"/message_bases/63/message_base_text2", "x"}, {"/extra_download_paths/29", "D:\\X"}},
       [](config_image& i) {
         i.header.message_base_text2[63].set("x");
         i.extra_download_paths[29].set("D:\\X");
       }},
  };
  for (const auto& c : cases) {
    const board b(original);
    json doc = b.printed();
    std::string said;
    for (const edit& e : c.edits) {
      json& member = doc[json::json_pointer(e.pointer)];
      said += change_line(path_of(e.pointer), member.dump(), e.shown.empty() ? e.value.dump() : e.shown);
      member = e.value;
    }
    const run_result r = b.apply(doc.dump(2));
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.out, as_printed(said)) << c.what;
    EXPECT_TRUE(read_bytes(b.file()) == changed(original, c.written)) << c.what << ": other bytes changed";
    EXPECT_EQ(b.dir.names(), testing::names_after_exchange()) << c.what;
  }
}

// A document that changes every text of a board whose texts are all
// control characters says more than the longest document the tool prints
// (each change line holds the old value and the new, escaped): the board is
// saved, and every line reaches standard output whole.
TEST(Apply, ChangeLinesLongerThanAnyDocumentAreAllWritten) {
  const board b(bytes(config_file_size, 0x01));
  json doc = b.printed();
  std::size_t texts = 0;
  // Each text one character shorter, so that its NUL fits, and of \u0002.
  const std::function<void(json&)> edit = [&](json& v) {
    if (v.is_object() || v.is_array()) {
      for (auto& item : v) edit(item);
    } else if (v.is_string()) {
      const std::string text = v.get<std::string>();
      if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '\x01'; })) {
        v = std::string(text.size() - 1, '\x02');
        ++texts;
      }
    }
  };
  edit(doc);
  const std::string text = doc.dump();
  const run_result r = b.apply(text);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_GT(r.out.size(), testing::json_of(bytes(config_file_size, 0x01)).size());
  EXPECT_EQ(std::size_t(std::count(r.out.begin(), r.out.end(), '\n')), texts);
  EXPECT_TRUE(r.out.ends_with("\n"));
  EXPECT_NE(read_bytes(b.file()), bytes(config_file_size, 0x01)) << "not saved";
}

// --dry-run says what would change and writes nothing. A document without
// its source is a template for any board; one with a byte-order mark and
// CR LF line ends reads the same.
TEST(Apply, DryRunTemplatesAndLineEnds) {
  const bytes original = read_bytes(KSWITCH_SAMPLE);
  const board b(original);
  json doc = b.printed();
  doc["general"]["nchans"] = 8;
  const std::string said = as_printed(change_line("general.nchans", "4", "8"));
  const entry_state before = testing::state_of(b.file());
  const run_result dry = b.apply(doc.dump(2), {"--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, said);
  EXPECT_TRUE(testing::state_of(b.file()) == before) << "a dry run wrote the file";

  // A member left out keeps the board's field: the other board keeps its
  // own sysop.
  json template_doc = doc;
  template_doc.erase("source");
  template_doc["general"].erase("sysop");
  const bytes other = changed(original, [](config_image& i) { i.header.sysop.set("Someone Else"); });
  std::string crlf = "\xEF\xBB\xBF";
  for (const char c : template_doc.dump(2)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const bytes& data : {original, other}) {
    const board target(data);
    const run_result r = target.apply(crlf);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, said);
    EXPECT_TRUE(read_bytes(target.file()) == changed(data, [](config_image& i) { i.header.nchans.set(8); }));
  }
}

// Every kind of problem a document can have, each refused before anything
// is written: status 1, the board as it was, nothing on standard output,
// and on standard error one line a problem, in document order.
TEST(Apply, RefusalsTable) {
  const bytes original = read_bytes(KSWITCH_SAMPLE);
  const board printer(original);
  const json printed = printer.printed();
  const auto with = [&](const std::function<void(json&)>& edit) {
    json d = printed;
    edit(d);
    return d.dump(2);
  };
  const auto empties = [](std::size_t n) { return json::array_t(n, json::object()); };
  struct refusal {
    const char* what;
    std::string document;
    std::vector<std::string> lines;
  };
  const std::string doc = "doc.json";
  const refusal cases[] = {
      {"an array, not an object", "[]", {problem(doc, messages::problem_not_a_document, "an array")}},
      {"no format, no version",
       "{}",
       {problem("format", messages::problem_missing), problem("format_version", messages::problem_missing)}},
      {"another format",
       R"({"format": "kirwel.cfg", "format_version": 2, "bogus": 1})",
       {problem("format", messages::problem_wrong_format, "\"kirwel.cfg\"")}},
      {"another version",
       head(1) + R"(, "general": {"x": 1}})",
       {problem("format_version", messages::problem_wrong_version, "1", 2)}},
      {"a member with no place",
       with([](json& d) { d["libraries"][2]["lib_nam"] = "x"; }),
       {problem("libraries[2].lib_nam", messages::problem_unknown_member,
                "library, lib_name, upload_path, download_password, librarian, categories")}},
      {"a key twice",
       head() + R"(, "general": {"nchans": 4, "nchans": 5}})",
       {problem("general.nchans", messages::problem_given_twice)}},
      {"a text for a number, a number for a text, null for an object",
       head() + R"(, "general": {"nchans": "4", "sysop": 4}, "lines": null})",
       {problem("general.nchans", messages::problem_wrong_type, "a text", "a number"),
        problem("general.sysop", messages::problem_wrong_type, "a number", "a text"),
        problem("lines", messages::problem_wrong_type, "null", "an array")}},
      {"numbers outside their fields and not whole",
       with([](json& d) {
         d["lines"][0]["addr"] = 65536;
         d["lines"][0]["baud"] = -1;
         d["general"]["nchans"] = 2.5;
         d["menus"][0]["entries"][0]["cost"] = 1e30;
       }),
       {problem("general.nchans", messages::problem_not_whole, "2.5"),
        problem("lines[0].addr", messages::problem_out_of_range, "65536", 0LL, 65535LL),
        problem("lines[0].baud", messages::problem_out_of_range, "-1", 0LL, 65535LL),
        problem("menus[0].entries[0].cost", messages::problem_out_of_range, "1e+30", -32768LL, 32767LL)}},
      {"texts too long for their fields",
       with([](json& d) {
         d["lines"][1]["parms"] = "8N1XY";
         d["libraries"][0]["lib_name"] = std::string(31, 'x');
       }),
       {problem("lines[1].parms", messages::problem_too_long, 5LL, 4LL),
        problem("libraries[0].lib_name", messages::problem_no_room_for_nul, 31LL, 29LL)}},
      {"a changed text that leaves no room for its NUL",
       with([](json& d) { d["libraries"][0]["lib_name"] = std::string(30, 'x'); }),
       {problem("libraries[0].lib_name", messages::problem_no_room_for_nul, 30LL, 29LL)}},
      {"characters without a byte, and a NUL",
       head() + R"(, "general": {"sysop": "\u20ac and \u263a and \u0000"}})",
       {problem("general.sysop", messages::problem_no_byte, "\xE2\x82\xAC", 0x20ACLL),
        problem("general.sysop", messages::problem_no_byte, "\xE2\x98\xBA", 0x263ALL),
        problem("general.sysop", messages::problem_nul_in_text)}},
      {"arrays of the wrong length, and an item of the wrong kind",
       head() + R"(, "lines": [], "logon_doors": ["", "", "", "", "", "", "", 7], "menus": [{}, {}, {}, {}, {}]})",
       {problem("lines", messages::problem_wrong_length, 0LL, 65LL),
        problem("logon_doors[7]", messages::problem_wrong_type, "a number", "a text"),
        problem("menus", messages::problem_wrong_length, 5LL, 6LL)}},
      {"an item numbered as another",
       [&] {
         json d = json::parse(head() + "}");
         d["menus"] = empties(6);
         d["menus"][4]["menu"] = 3;
         d["libraries"] = empties(64);
         d["libraries"][0]["library"] = 0;
         return d.dump();
       }(),
       {problem("menus[4].menu", messages::problem_wrong_number, "3", 4LL),
        problem("libraries[0].library", messages::problem_wrong_number, "0", 1LL)}},
      {"a source that is none",
       head() + R"(, "source": {"size": -1, "sha256": "AB", "more": 1}})",
       {problem("source.size", messages::problem_out_of_range, "-1", 0LL, (long long)INT64_MAX),
        problem("source.sha256", messages::problem_not_a_digest),
        problem("source.more", messages::problem_unknown_member, "size, sha256")}},
      {"deeper than any document",
       head() + R"(, "general": [[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]})",
       {problem(doc, messages::problem_too_deep)}},
      {"larger than any document",
       std::string(document::input_limit + 1, ' '),
       {problem(doc, messages::document_too_large, document::input_limit)}},
      {"a source another board printed",
       [&] {
         json d = printed;
         d["source"]["size"] = std::uint64_t(d["source"]["size"]) + 1;
         return d.dump(2);
       }(),
       {std::string(messages::prefix) + messages::changed_since_printed}},
  };
  for (const auto& c : cases) {
    const board b(original);
    const entry_state before = testing::state_of(b.file());
    const run_result r = b.apply(c.document);
    // The document as a whole is named as it was given.
    std::string lines;
    const std::string named = std::string(messages::prefix) + doc + ": ";
    for (const std::string& line : c.lines)
      lines += line.starts_with(named)
                   ? std::string(messages::prefix) + (b.documents / doc).string() + ": " + line.substr(named.size())
                   : line;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, as_printed(lines)) << c.what;
    EXPECT_TRUE(testing::state_of(b.file()) == before) << c.what << ": the board changed";
  }
}

// Not JSON: where the parse stopped, by line and column, counted past a
// byte-order mark; the parser's own words follow.
TEST(Apply, NotJsonSaysWhereTheParseStopped) {
  const board b(read_bytes(KSWITCH_SAMPLE));
  const struct {
    std::string text;
    long long line, column;
  } cases[] = {
      {"{\"format\": \"kirwel.dat\",\n  \"format_version\": 2,\n  x}", 3, 3},
      {"\xEF\xBB\xBF{\"a\": tru}", 1, 10},
      {"{\"a\": \"\xC3\xA1\xC3\xA1\", ]", 1, 13},
      {"", 1, 1},
      {"{\"nchans\": 1e400}", 1, 16},
  };
  for (const auto& c : cases) {
    const run_result r = b.apply(c.text);
    // The parser's words, not the library's name for them.
    EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << r.err;
    char where[128];
    std::snprintf(where, sizeof where, messages::problem_not_json, c.line, c.column, "");
    const std::string start = problem((b.documents / "doc.json").string(), "%s", where);
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_EQ(r.err.substr(0, start.size() - 1), start.substr(0, start.size() - 1)) << c.text;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// --apply takes no exchange and no --json beside it, needs a document and
// a board; help words and --version win over it.
TEST(Apply, CommandLineAndBoard) {
  const bytes original = read_bytes(KSWITCH_SAMPLE);
  const board b(original);
  const std::string doc = b.document(head() + "}");
  const std::string prefix = messages::prefix;
  struct line_case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
    bool board_present = true;
  };
  const line_case cases[] = {
      {{"--apply", doc, "/fm=1", "/tm=2"}, "", prefix + messages::apply_alone, 1},
      {{"/fm=-1", "--apply", doc}, "", prefix + messages::apply_alone, 1},
      {{"--json", "--apply", doc}, "", prefix + messages::apply_alone, 1},
      {{"--apply"}, "", prefix + messages::apply_needs_document, 1},
      {{"--dry-run"}, "", prefix + messages::dry_run_needs_apply, 1},
      {{"--dry-run", "/fm=1", "/tm=2"}, "", prefix + messages::dry_run_needs_apply, 1},
      {{"--dry-run", "--json"}, "", prefix + messages::dry_run_needs_apply, 1},
      {{"--apply", (b.documents / "none.json").string()},
       "",
       problem((b.documents / "none.json").string(), messages::cannot_read_document, std::strerror(ENOENT)),
       1},
      {{"--apply", doc, "/help"}, testing::banner + testing::usage_text, "", 0},
      {{"--version", "--apply", doc}, testing::banner, "", 0},
      {{"--apply", doc}, "", prefix + messages::cannot_find, 1, false},
      {{"--apply", doc}, "", "", 0},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const scratch_dir empty;
    const entry_state before = testing::state_of(b.file());
    const run_result r = run_tool(c.board_present ? b.dir.path() : empty.path(), c.args);
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.out, as_printed(c.out)) << shown;
    EXPECT_EQ(r.err, as_printed(c.err)) << shown;
    EXPECT_TRUE(testing::state_of(b.file()) == before) << shown;
    if (!c.board_present) {
      EXPECT_TRUE(empty.names().empty()) << shown;
    }
  }
}

}  // namespace
}  // namespace kswitch
