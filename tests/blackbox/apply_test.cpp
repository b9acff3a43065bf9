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
#include "document/problems.hpp"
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

// The words of each kind of problem, as the tool says them, each %s one of
// its values.
namespace words {
using namespace document::problems;
constexpr const char* not_a_document = document::problems::not_a_document::words;
constexpr const char* missing = document::problems::missing::words;
constexpr const char* wrong_format = document::problems::wrong_format::words;
constexpr const char* wrong_version = document::problems::wrong_version::words;
constexpr const char* unknown_member = document::problems::unknown_member::words;
constexpr const char* given_twice = document::problems::given_twice::words;
constexpr const char* wrong_type = document::problems::wrong_type::words;
constexpr const char* not_whole = document::problems::not_whole::words;
constexpr const char* out_of_range = document::problems::out_of_range::words;
constexpr const char* too_long = document::problems::too_long::words;
constexpr const char* no_room_for_nul = document::problems::no_room_for_nul::words;
constexpr const char* fills_field = document::problems::fills_field::words;
constexpr const char* no_byte = document::problems::no_byte::words;
constexpr const char* no_bytes = document::problems::no_bytes::words;
constexpr const char* nul_in_text = document::problems::nul_in_text::words;
constexpr const char* wrong_length = document::problems::wrong_length::words;
constexpr const char* wrong_number = document::problems::wrong_number::words;
constexpr const char* not_a_digest = document::problems::not_a_digest::words;
constexpr const char* too_deep = document::problems::too_deep::words;
constexpr const char* not_json = document::problems::not_json::words;
}  // namespace words

// The line a refused document gets on standard error for one problem, its
// values given as the text they are said in.
template <class... Args>
std::string problem(const std::string& about, const char* reason, Args... args) {
  char text[4096];
  if constexpr (sizeof...(args) == 0)
    std::snprintf(text, sizeof text, "%s", reason);
  else
    std::snprintf(text, sizeof text, reason, args...);
  return std::string(messages::prefix) + about + ": " + text;
}

// A document's name as the messages show it, outside text as any other:
// these names are printable ASCII, each backslash (Windows's) doubled.
std::string as_named(const std::string& name) {
  std::string shown;
  for (const char c : name) shown += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return shown;
}

// The line that says a change: the member's path, its old and new values
// as JSON.
std::string change_line(const std::string& path, const std::string& from, const std::string& to) {
  char text[2048];
  std::snprintf(text, sizeof text, messages::change, path.c_str(), from.c_str(), to.c_str());
  return text;
}

// The start of a document: its format and version, this tool's unless said.
std::string head(int version = document::version) {
  return R"({"format": "kirwel.dat", "format_version": )" + std::to_string(version);
}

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
      EXPECT_EQ(r.err, as_printed(testing::size_note(data.size()))) << how;
      EXPECT_TRUE(testing::state_of(b.file()) == before) << how << ": the file was written";
      // Nothing to change takes no turn: no lock file is made, where an
      // exchange makes one.
      EXPECT_EQ(b.dir.names(), std::vector<std::string>{"kirwel.dat"}) << how;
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
      {"a cost written with a fraction that is none",
       {{"/menus/4/entries/0/cost", 2400.0, "2400"}},
       [](config_image& i) { i.menus[4].cost[0].set(2400); }},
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
  EXPECT_EQ(dry.err, as_printed(std::string(messages::prefix) + messages::dry_run_saved_nothing));
  EXPECT_TRUE(testing::state_of(b.file()) == before) << "a dry run wrote the file";

  // A member left out keeps the board's field: the other board keeps its
  // own sysop.
  json template_doc = doc;
  template_doc.erase("source");
  template_doc["general"].erase("sysop");
  const bytes other = changed(original, [](config_image& i) { i.header.sysop.set("Someone Else"); });
  // A number written another way is the same number: 8 as 0.8e1.
  std::string written = template_doc.dump(2);
  const std::size_t eight = written.find(R"("nchans": 8)");
  ASSERT_NE(eight, std::string::npos);
  written.replace(eight, 11, R"("nchans": 0.8e1)");
  std::string crlf = "\xEF\xBB\xBF";
  for (const char c : written) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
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
      {"an array, not an object", "[]", {problem(doc, words::not_a_document, "an array")}},
      {"no format, no version", "{}", {problem("format", words::missing), problem("format_version", words::missing)}},
      {"another format",
       R"({"format": "kirwel.cfg", "format_version": )" + std::to_string(document::version) + R"(, "bogus": 1})",
       {problem("format", words::wrong_format, "\"kirwel.cfg\"")}},
      {"another format, with a terminal's escape and a line end in it",
       R"({"format": "kirwel\u001b[2J.dat\n", "format_version": )" + std::to_string(document::version) + "}",
       {problem("format", words::wrong_format, "\"kirwel\\x1b[2J.dat\\x0a\"")}},
      {"another version",
       head(1) + R"(, "general": {"x": 1}})",
       {problem("format_version", words::wrong_version, "1", std::to_string(document::version).c_str())}},
      {"a member with no place",
       with([](json& d) { d["libraries"][2]["lib_nam"] = "x"; }),
       {problem("libraries[2].lib_nam", words::unknown_member,
                "library, lib_name, upload_path, download_password, librarian, categories")}},
      {"keys with a NUL, an escape and a line end: named as they are, escaped",
       head() + R"(, "general": {"nchans\u0000x": 1, "\u001b[2J\n": 2}})",
       {problem("general.nchans\\x00x", words::unknown_member,
                "sysop, nchans, visitors_allowed, work_file_path, makenewaccts, newacctpriv, email_files"),
        problem("general.\\x1b[2J\\x0a", words::unknown_member,
                "sysop, nchans, visitors_allowed, work_file_path, makenewaccts, newacctpriv, email_files")}},
      {"a key twice",
       head() + R"(, "general": {"nchans": 4, "nchans": 5}})",
       {problem("general.nchans", words::given_twice)}},
      {"a text for a number, a number for a text, null for an object",
       head() + R"(, "general": {"nchans": "4", "sysop": 4}, "lines": null})",
       {problem("general.nchans", words::wrong_type, "a text", "a number"),
        problem("general.sysop", words::wrong_type, "a number", "a text"),
        problem("lines", words::wrong_type, "null", "an array")}},
      {"numbers outside their fields and not whole",
       with([](json& d) {
         d["lines"][0]["addr"] = 65536;
         d["lines"][0]["baud"] = -1;
         d["general"]["nchans"] = 2.5;
         d["menus"][0]["entries"][0]["cost"] = 1e30;
       }),
       {problem("general.nchans", words::not_whole, "2.5"),
        problem("lines[0].addr", words::out_of_range, "65536", "0", "65535"),
        problem("lines[0].baud", words::out_of_range, "-1", "0", "65535"),
        problem("menus[0].entries[0].cost", words::out_of_range, "1e+30", "-32768", "32767")}},
      {"numbers whole only as rounded, and a number no double holds, with the rest still checked",
       head() + R"(, "general": {"nchans": 2.99999999999999999, "visitors_allowed": 4.0000000000000001, )"
                R"("makenewaccts": 1e-400, "newacctpriv": 32767.9999999999999, "sysop": 5}, )"
                R"("menus": [{"entries": []}, {}, {}, {}, {}, {"menu": 1e400}]})",
       {problem("general.nchans", words::not_whole, "2.99999999999999999"),
        problem("general.visitors_allowed", words::not_whole, "4.0000000000000001"),
        problem("general.makenewaccts", words::not_whole, "1e-400"),
        problem("general.newacctpriv", words::not_whole, "32767.9999999999999"),
        problem("general.sysop", words::wrong_type, "a number", "a text"),
        problem("menus[0].entries", words::wrong_length, "0", "30"),
        problem("menus[5].menu", words::wrong_number, "1e400", "5")}},
      {"a number of 201 digits, said cut",
       head() + R"(, "general": {"nchans": 1)" + std::string(200, '0') + "}}",
       {problem("general.nchans", words::out_of_range, ("1" + std::string(95, '0') + " ... (105 more bytes)").c_str(),
                "-32768", "32767")}},
      {"texts too long for their fields",
       with([](json& d) {
         d["lines"][1]["parms"] = "8N1XY";
         d["libraries"][0]["lib_name"] = std::string(31, 'x');
       }),
       {problem("lines[1].parms", words::too_long, "5", "4"),
        problem("libraries[0].lib_name", words::no_room_for_nul, "31", "29")}},
      {"a changed text that leaves no room for its NUL, said once the board is looked at",
       with([](json& d) { d["libraries"][0]["lib_name"] = std::string(30, 'x'); }),
       {problem("libraries[0].lib_name", words::fills_field, "30", "29")}},
      {"a text that fills its field, named with the other problems before the board is looked for",
       with([](json& d) {
         d["general"]["nchans"] = "x";
         d["libraries"][0]["lib_name"] = std::string(30, 'x');
       }),
       {problem("general.nchans", words::wrong_type, "a text", "a number"),
        problem("libraries[0].lib_name", words::fills_field, "30", "29")}},
      {"characters without a byte, said once for their text, and a NUL",
       head() + R"(, "general": {"sysop": "\u20ac and \u263a and \u20ac and \u0000", "email_files": "\u263a"}})",
       {problem("general.sysop", words::no_bytes, "3", "\xE2\x82\xAC", "20AC"),
        problem("general.sysop", words::nul_in_text),
        problem("general.email_files", words::no_byte, "\xE2\x98\xBA", "263A")}},
      {"characters without a byte that would change how a terminal shows the line, shown escaped",
       head() + R"(, "general": {"sysop": "\u009b2J\u202e", "email_files": "\u202e"}})",
       {problem("general.sysop", words::no_bytes, "2", "\\u009b", "009B"),
        problem("general.email_files", words::no_byte, "\\u202e", "202E")}},
      {"200,000 characters without a byte, each another, in one text: one line, at once",
       [] {
         std::string text;
         for (char32_t c = 0x10000; c < 0x10000 + 200000; ++c)
           text += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)),
                    char(0x80 | (c & 0x3F))};
         return head() + R"(, "general": {"sysop": ")" + text + "\"}}";
       }(),
       {problem("general.sysop", words::no_bytes, "200000", "\xF0\x90\x80\x80", "10000")}},
      {"arrays of the wrong length, and an item of the wrong kind",
       head() + R"(, "lines": [], "logon_doors": ["", "", "", "", "", "", "", 7], "menus": [{}, {}, {}, {}, {}]})",
       {problem("lines", words::wrong_length, "0", "65"),
        problem("logon_doors[7]", words::wrong_type, "a number", "a text"),
        problem("menus", words::wrong_length, "5", "6")}},
      {"an item numbered as another",
       [&] {
         json d = json::parse(head() + "}");
         d["menus"] = empties(6);
         d["menus"][4]["menu"] = 3;
         d["libraries"] = empties(64);
         d["libraries"][0]["library"] = 0;
         return d.dump();
       }(),
       {problem("menus[4].menu", words::wrong_number, "3", "4"),
        problem("libraries[0].library", words::wrong_number, "0", "1")}},
      {"a source that is none",
       head() + R"(, "source": {"size": -1, "sha256": "AB", "more": 1}})",
       {problem("source.size", words::out_of_range, "-1", "0", std::to_string(INT64_MAX).c_str()),
        problem("source.sha256", words::not_a_digest), problem("source.more", words::unknown_member, "size, sha256")}},
      {"deeper than any document",
       head() + R"(, "general": [[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]})",
       {problem(doc, words::too_deep)}},
      {"larger than any document",
       std::string(document::input_limit + 1, ' '),
       {problem(doc, messages::document_too_large, document::input_limit)}},
      {"more problems than the document is long: as many as it is long said, then how many more",
       [] {
         std::string keys = R"("nchans": 1)";
         for (int i = 1; i < 5000; ++i) keys += R"(, "nchans": 1)";
         return head() + R"(, "general": {)" + keys + "}}";
       }(),
       [&] {
         // As said: each line whole, together as long as the document and
         // 4096 bytes more at most.
         const std::string document_size_of = head() + R"(, "general": {)" + "}}";
         const std::size_t size = document_size_of.size() + 11 + 4999 * 13;
         const std::string line = problem("general.nchans", words::given_twice);
         std::vector<std::string> lines((size + 4096) / line.size(), line);
         char more[256];
         std::snprintf(more, sizeof more, messages::problems_not_said, 4999 - lines.size());
         lines.push_back(problem(doc, "%s", more));
         return lines;
       }()},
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
      lines += line.starts_with(named) ? std::string(messages::prefix) + as_named((b.documents / doc).string()) + ": " +
                                             line.substr(named.size())
                                       : line;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, as_printed(lines)) << c.what;
    EXPECT_TRUE(testing::state_of(b.file()) == before) << c.what << ": the board changed";
  }
}

// Not JSON: where the parse stopped, by line and column, counted past a
// byte-order mark; the parser's own words follow, and the text it read
// last, which is the document's, shown escaped and cut.
TEST(Apply, NotJsonSaysWhereTheParseStopped) {
  const board b(read_bytes(KSWITCH_SAMPLE));
  const struct {
    std::string text;
    long long line, column;
    std::string ends = "";  // how the line ends, the text read last among it
  } cases[] = {
      {head() + ",\n  x}", 2, 3},
      {"\xEF\xBB\xBF{\"a\": tru}", 1, 10},
      {"{\"a\": \"\xC3\xA1\xC3\xA1\", ]", 1, 13},
      {"", 1, 1},
      {"{\"a\": \"\xFF\"}", 1, 8, "; last read: '\"\\xff'\n"},
      {"{\"a\": \"" + std::string(5000, 'y') + "\x01\"}", 1, 5008,
       "; last read: '\"" + std::string(95, 'y') + " ... (4913 more bytes)'\n"},
  };
  for (const auto& c : cases) {
    const run_result r = b.apply(c.text);
    const std::string what = c.text.substr(0, 80);
    // The parser's words, not the library's name for them.
    EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << r.err;
    const std::string start = problem(as_named((b.documents / "doc.json").string()), words::not_json,
                                      std::to_string(c.line).c_str(), std::to_string(c.column).c_str(), "");
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err.substr(0, start.size() - 1), start.substr(0, start.size() - 1)) << what;
    EXPECT_TRUE(r.err.ends_with(as_printed(c.ends))) << what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// --apply takes no exchange and no --json beside it, no word it does not
// know, needs a document and a board; help words and --version win over it.
TEST(Apply, CommandLineAndBoard) {
  const bytes original = read_bytes(KSWITCH_SAMPLE);
  const board b(original);
  const std::string doc = b.document(head() + "}");
  json fills_libraries = json::array();
  for (std::size_t i = 0; i < library_count; ++i) fills_libraries.push_back(json::object());
  fills_libraries[0]["lib_name"] = std::string(30, 'x');
  const std::string fills = b.document(
      json{{"format", "kirwel.dat"}, {"format_version", document::version}, {"libraries", fills_libraries}}.dump(),
      "fills.json");
  const std::string prefix = messages::prefix;
  const auto unknown = [&](const std::string& word) {
    char text[512];
    std::snprintf(text, sizeof text, messages::unknown_option, word.c_str());
    return prefix + text;
  };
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
       problem(as_named((b.documents / "none.json").string()), messages::cannot_read_document, std::strerror(ENOENT)),
       1},
      {{"--apply", doc, "/help"}, testing::banner + testing::usage_text, "", 0},
      {{"--version", "--apply", doc}, testing::banner + testing::version_line(), "", 0},
      {{"--apply", doc}, "", prefix + messages::cannot_find, 1, false},
      {{"--apply", doc}, "", "", 0},
      // A dry run says, last, that it saved nothing.
      {{"--apply", doc, "--dry-run"}, "", prefix + messages::dry_run_saved_nothing, 0},
      // A word the tool does not know, beside --apply or --json: refused
      // before the document or the board is looked at, the word escaped.
      {{"--apply", doc, "--dryrun"}, "", unknown("--dryrun"), 1},
      {{"--apply", doc, "--dry_run"}, "", unknown("--dry_run"), 1},
      {{"-n", "--apply", doc}, "", unknown("-n"), 1},
      {{"--apply", doc, "--dry-run=yes"}, "", unknown("--dry-run=yes"), 1},
      {{"--apply", doc, "-dry-run", "/dry-run"}, "", unknown("-dry-run"), 1},
      {{"--apply", (b.documents / "none.json").string(), "x\x1b[2J\ny"}, "", unknown("x\\x1b[2J\\x0ay"), 1},
      {{"--json", "--versions"}, "", unknown("--versions"), 1},
      {{"--dry-run", "extra"}, "", unknown("extra"), 1},
      // A text that fills its field, where there is no board to hold it.
      {{"--apply", fills},
       "",
       problem("libraries[0].lib_name", words::fills_field, "30", "29") + prefix + messages::cannot_find,
       1,
       false},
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
