/*
 * Reads a JSON document into a list of fields to set, and writes that list into a board image.
 * read_document() lets the library's parser drive builder, which grows a tree of values; only a
 * complete tree without problems goes on to checker, which walks it along the member tables and
 * records a given for each good field and a problem for each bad one. apply_to() then finds each
 * given's field in the caller's image, writes the ones that differ and marks them in the same
 * reading. json_value() prints what an image holds in such a field at the time of the call.
 */
#include "reader.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "format/cp437.hpp"
#include "json_printer.hpp"
#include "report/password.hpp"

namespace kswitch::document {

namespace {

// ---- The parse ---------------------------------------------------------------

// A JSON value as the document gives it: objects keep every member in
// document order, repeated keys included, so that the check can name them.
struct value {
  // Numbers are split in two by value, not by spelling: 2400.0 is whole, 1.5 is a fraction.
  enum class type : unsigned char { null, boolean, whole, fraction, string, array, object };
  type is = type::null;
  // The member whole stays 0 then, so a test of its range has to look at huge as well.
  bool huge = false;  // a whole number beyond 64 bits
  std::int64_t whole = 0;
  std::string text;               // a string, or a number as written
  std::vector<value> items;       // an array's, or an object's members' values
  std::vector<std::string> keys;  // an object's members' keys, one for each item
};

// Deeper than the document's five levels, or more values than its eight
// thousand, is no document: the parse stops there rather than build it.
constexpr std::size_t deepest = 16;
// Containers count as values too. The value that brings the count to 65536 is still taken, the
// next one ends the parse.
constexpr std::size_t most_values = 65536;

// Builds the values as the library's parser meets them.
value of(value::type t) {
  value v;
  v.is = t;
  return v;
}
// Leaves text empty, which tells written() to make the digits from the number.
value whole(std::int64_t n) {
  value v = of(value::type::whole);
  v.whole = n;
  return v;
}
value huge(std::string written) {
  value v = of(value::type::whole);
  v.huge = true;
  v.text = std::move(written);
  return v;
}

// The handler sax_parse() calls for each thing it meets. An event that returns false ends the
// parse at once, which is how the limits on depth and count take effect. The tree hangs from root,
// and stack_ points into it, so a builder must stay where it is while parsing.
class builder {
 public:
  using json = nlohmann::json;

  explicit builder(std::vector<problem>& problems) : problems_(problems) {}
  value root;

  bool null() { return put(value{}); }
  bool boolean(bool) { return put(of(value::type::boolean)); }
  bool number_integer(json::number_integer_t v) { return put(whole(v)); }
  bool number_unsigned(json::number_unsigned_t v) {
    // The library hands non-negative integers over as unsigned. 9223372036854775807 still fits the
    // signed member; 9223372036854775808 becomes huge and keeps only its digits.
    if (v > json::number_unsigned_t(INT64_MAX)) return put(huge(std::to_string(v)));
    return put(whole(std::int64_t(v)));
  }
  bool number_float(json::number_float_t v, const std::string& written) {
    // 2400.0 and 2.4e3 are whole numbers too, as a script may write them.
    if (std::isfinite(v) && std::floor(v) == v) {
      // The bound lies a little below 2^63 (about 9.223e18), so the cast that follows cannot
      // overflow. Integers too long for 64 bits arrive here as well, since the library falls back
      // to floating point for them.
      if (std::fabs(v) >= 9.2e18) return put(huge(written));
      value w = whole(std::int64_t(v));
      // Kept so that a problem quotes the document: 2.4e3 has the value 2400 but is named as
      // 2.4e3.
      w.text = written;
      return put(std::move(w));
    }
    value fraction = of(value::type::fraction);
    fraction.text = written;
    return put(std::move(fraction));
  }
  bool string(std::string& s) {
    value text = of(value::type::string);
    text.text = std::move(s);
    return put(std::move(text));
  }
  bool binary(json::binary_t&) { return false; }  // never met in JSON text
  bool start_object(std::size_t) { return open(value::type::object); }
  bool key(std::string& k) {
    value& object = *stack_.back();
    object.keys.push_back(std::move(k));
    // An empty item is made together with its key, so that keys and items stay equally long;
    // slot() hands this item to the value that follows.
    object.items.emplace_back();
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(value::type::array); }
  bool end_array() { return close(); }
  // Only notes the failure. read_document() makes the problem from it, since it has the input
  // needed for line and column.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    position_ = position;
    words_ = e.what();
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  std::size_t position() const { return position_; }
  const std::string& words() const { return words_; }

 private:
  // Where the next value goes: the member just named, the next item, or the
  // root.
  value* slot() {
    // Nothing is open at the very start, so the first value becomes the root, whether a container
    // or not.
    if (stack_.empty()) return &root;
    value& container = *stack_.back();
    // key() has already made the place for an object's value; an array gets a new item here.
    if (container.is == value::type::object) return &container.items.back();
    container.items.emplace_back();
    return &container.items.back();
  }
  bool counted() {
    // Counts before anything is stored, so a refused value never reaches the tree.
    if (++values_ <= most_values) return true;
    problems_.push_back({fault::too_many_values, ""});
    return false;
  }
  bool put(value&& v) {
    if (!counted()) return false;
    *slot() = std::move(v);
    return true;
  }
  bool open(value::type t) {
    if (!counted()) return false;
    // Tested before the push: sixteen containers may be open at once, and opening a seventeenth
    // fails.
    if (stack_.size() == deepest) {
      problems_.push_back({fault::too_deep, ""});
      return false;
    }
    value* v = slot();
    // The slot is a fresh value, so setting its type is enough to make it an empty container.
    v->is = t;
    stack_.push_back(v);
    return true;
  }
  bool close() {
    // The parser reports an end only for a container it has started, so the stack is not empty
    // here.
    stack_.pop_back();
    return true;
  }

  std::vector<problem>& problems_;
  // The open containers, outermost first. Each pointer leads into its parent's items, which would
  // move if that vector grew; only the innermost container grows, so the pointers hold until they
  // are popped.
  std::vector<value*> stack_;
  std::size_t values_ = 0;
  bool failed_ = false;
  std::size_t position_ = 0;
  std::string words_;
};

// The line and column of the byte the parser stopped at, both from 1, the
// column in characters; a byte-order mark at the start takes no column.
void where_parse_stopped(std::string_view input, std::size_t position, long long& line, long long& column) {
  const std::size_t last = position == 0 ? 0 : (position > input.size() ? input.size() : position - 1);
  line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < last; ++i)
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  // Only on the first line can the mark stand before the column count. The minimum with last
  // covers a stop inside the mark itself.
  if (line_start == 0 && input.substr(0, 3) == "\xEF\xBB\xBF") line_start = last < 3 ? last : 3;
  column = 1;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
  // letter moves the column by one.
  for (std::size_t i = line_start; i < last; ++i)
    if ((static_cast<unsigned char>(input[i]) & 0xC0u) != 0x80u) ++column;
}

// The parser's own words, without the library's prefix ("[json.exception.
// ...] ") and position.
std::string parser_words(const std::string& what) {
  // The usual message, cut at these words, loses both prefix and position. The steps below are for
  // messages that lack them: first the text after a colon, then the text after the bracketed
  // prefix, and at last the whole message.
  const std::size_t at = what.find("syntax error");
  if (at != std::string::npos) return what.substr(at);
  const std::size_t colon = what.find(": ");
  if (colon != std::string::npos) return what.substr(colon + 2);
  const std::size_t bracket = what.starts_with('[') ? what.find("] ") : std::string::npos;
  return bracket == std::string::npos ? what : what.substr(bracket + 2);
}

// ---- The check ---------------------------------------------------------------

const char* kind_of(const value& v) {
  switch (v.is) {
    case value::type::null:
      return "null";
    case value::type::boolean:
      return "true or false";
    case value::type::whole:
    case value::type::fraction:
      return "a number";
    case value::type::string:
      return "a text";
    case value::type::array:
      return "an array";
    case value::type::object:
      return "an object";
  }
  return "";
}

const char* wanted(kind k) {
  switch (k) {
    case kind::text:
    case kind::full_text:
    case kind::password:
    case kind::document_of:
      return "a text";
    case kind::signed_word:
    case kind::unsigned_word:
    case kind::number:
    case kind::document_version:
      return "a number";
    case kind::source:
    case kind::object:
      return "an object";
    case kind::objects:
    case kind::texts:
      return "an array";
  }
  return "";
}

// A fraction passes as a number even where a whole one is needed, so that whole_in() can say it is
// not whole instead of calling it the wrong type.
bool has_type(const value& v, kind k) {
  switch (k) {
    case kind::text:
    case kind::full_text:
    case kind::password:
    case kind::document_of:
      return v.is == value::type::string;
    case kind::signed_word:
    case kind::unsigned_word:
    case kind::number:
    case kind::document_version:
      return v.is == value::type::whole || v.is == value::type::fraction;
    case kind::source:
    case kind::object:
      return v.is == value::type::object;
    case kind::objects:
    case kind::texts:
      return v.is == value::type::array;
  }
  return false;
}

// For numbers only. Text is filled for huge numbers and those the parser read as floating point;
// any other is printed from its value.
std::string written(const value& v) { return v.text.empty() ? std::to_string(v.whole) : v.text; }

// The code page 437 byte of each character from 0x80 up.
int cp437_byte_of(char32_t c) {
  // A plain search of the upper half; -1 means that the code page has no such character.
  for (int i = 0; i < 128; ++i)
    if (cp437_upper_half[i] == c) return 0x80 + i;
  return -1;
}

// One UTF-8 character at `at` (the parser has made sure the text is UTF-8).
char32_t next_character(const std::string& s, std::size_t& at) {
  const auto b = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(s[i])); };
  const char32_t lead = b(at);
  if (lead < 0x80) return char32_t(b(at++));
  // The lead byte tells the length. The shift below then keeps its payload bits: for C3 A9, n is 2
  // and the mask 1F, which leaves 3, and 3 << 6 | 29 (hexadecimal) is E9.
  const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (0xFFu >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) c = c << 6 | (b(at + i) & 0x3Fu);
  at += n;
  return c;
}

// Goes on after a problem, so that one run names as many as it can. A field is recorded only once
// its value has passed its checks, but good fields are recorded beside problems elsewhere, so the
// fields are the whole document only when the problems are empty.
class checker {
 public:
  explicit checker(reading& into) : into_(into) {}

  void document(const value& root, const std::string& name) {
    if (root.is != value::type::object) {
      into_.problems.push_back({fault::not_a_document, name, kind_of(root)});
      return;
    }
    // A document of another format or version is not read any further:
    // its members would only be mistaken for this one's.
    if (!format_is_known(root)) return;
    // The root is in no array: no index is set yet, and the first array met writes its index at
    // depth 0.
    object(root, document_members, "", {}, 0, 0);
  }

 private:
  // Leaves the second text of the record empty. Wrong types need it for the wanted type, so they
  // push their record directly.
  void problem(fault what, const std::string& path, std::string detail = {}, long long a = 0, long long b = 0) {
    into_.problems.push_back({what, path, std::move(detail), {}, a, b});
  }

  bool format_is_known(const value& root) {
    const value* format = nullptr;
    const value* version = nullptr;
    // The first of a repeated key decides. Repeats are not reported here but by object(), if the
    // format and version are known.
    for (std::size_t i = 0; i < root.keys.size(); ++i) {
      const std::string& key = root.keys[i];
      const value& v = root.items[i];
      if (key == "format" && format == nullptr) format = &v;
      if (key == "format_version" && version == nullptr) version = &v;
    }
    // Both members are looked at before giving up, so a document wrong in both gets two problems;
    // growth of the list since here means failure.
    const std::size_t before = into_.problems.size();
    if (format == nullptr)
      problem(fault::missing, "format");
    else if (format->is != value::type::string || format->text != config_file_name)
      problem(fault::wrong_format, "format",
              format->is == value::type::string ? "\"" + format->text + "\"" : std::string(kind_of(*format)));
    if (version == nullptr)
      problem(fault::missing, "format_version");
    else if (version->is != value::type::whole || version->huge || version->whole != document::version)
      problem(fault::wrong_version, "format_version",
              version->is == value::type::whole || version->is == value::type::fraction ? written(*version)
                                                                                        : kind_of(*version));
    return into_.problems.size() == before;
  }

  static std::string joined(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : std::string(path).append(".").append(key);
  }

  void object(const value& v, std::span<const member> list, const std::string& path, position at, std::size_t depth,
              int number) {
    // The views point at the keys in the tree, which does not change during the check.
    std::unordered_set<std::string_view> seen;
    // Goes by what the document gives, not by the table: a member left out makes no field and no
    // problem, and apply_to() does not touch it.
    for (std::size_t i = 0; i < v.keys.size(); ++i) {
      const std::string& key = v.keys[i];
      const value& item = v.items[i];
      const std::string here = joined(path, key);
      // The first one given is checked and used; later ones are only reported.
      if (!seen.insert(key).second) {
        problem(fault::given_twice, here);
        continue;
      }
      const member* m = nullptr;
      for (const member& candidate : list)
        if (key == candidate.key) m = &candidate;
      if (m == nullptr) {
        std::string names;
        for (const member& candidate : list) names.append(names.empty() ? "" : ", ").append(candidate.key);
        problem(fault::unknown_member, here, names);
        continue;
      }
      one(*m, item, here, at, depth, number);
    }
  }

  // Takes one value whose member is known: checks its JSON type, then either records it, compares
  // it or goes down into it. Everything below may rely on the type being right.
  void one(const member& m, const value& v, const std::string& path, position at, std::size_t depth, int number) {
    if (!has_type(v, m.how)) {
      into_.problems.push_back({fault::wrong_type, path, kind_of(v), wanted(m.how)});
      return;
    }
    switch (m.how) {
      case kind::text:
      case kind::full_text:
      case kind::password:
        text(m, v, path, at);
        break;
      case kind::signed_word:
        if (whole_in(v, path, -32768, 32767)) word(m, at, path, v.whole);
        break;
      case kind::unsigned_word:
        if (whole_in(v, path, 0, 65535)) word(m, at, path, v.whole);
        break;
      case kind::number:
        // Such a number is never stored. It has to repeat the item's own place, which the caller
        // passes down, so an item moved within its array is noticed.
        if (v.is == value::type::fraction || v.huge || v.whole != number)
          problem(fault::wrong_number, path, written(v), 0, number);
        break;
      case kind::document_of:
      case kind::document_version:
        break;  // known good by now
      case kind::source:
        source(v, path);
        break;
      case kind::object:
        object(v, m.members, path, at, depth, number);
        break;
      case kind::objects:
      case kind::texts:
        // A wrong length stops the array here: without it the loop would read past the items
        // given, or leave some unread.
        if (v.items.size() != m.count) {
          problem(fault::wrong_length, path, {}, (long long)v.items.size(), (long long)m.count);
          return;
        }
        for (std::size_t i = 0; i < m.count; ++i) {
          // The index goes into this call's own copy of the position. Item 5 of an array inside
          // item 2 of another is located by 2 at depth 0 and 5 at depth 1.
          at[depth] = i;
          const std::string item = path + "[" + std::to_string(i) + "]";
          if (m.how == kind::texts) {
            if (!has_type(v.items[i], kind::text))
              into_.problems.push_back({fault::wrong_type, item, kind_of(v.items[i]), "a text"});
            else
              text(m, v.items[i], item, at);
          } else if (v.items[i].is != value::type::object) {
            into_.problems.push_back({fault::wrong_type, item, kind_of(v.items[i]), "an object"});
          } else {
            // Only an array adds a level; a plain object passes depth on unchanged. With a
            // first_number of 1, the item at index 2 has to call itself number 3.
            object(v.items[i], m.members, item, at, depth + 1, m.first_number + int(i));
          }
        }
        break;
    }
  }

  // The caller has checked the range, so the value fits the 16-bit word apply_to() writes.
  void word(const member& m, const position& at, const std::string& path, std::int64_t n) {
    given g{&m, at, path};
    g.value = long(n);
    into_.fields.push_back(std::move(g));
  }

  bool whole_in(const value& v, const std::string& path, long long lowest, long long highest) {
    if (v.is == value::type::fraction) {
      problem(fault::not_whole, path, v.text);
      return false;
    }
    // A huge number has 0 in whole and would pass the range without the first test.
    if (v.huge || v.whole < lowest || v.whole > highest) {
      problem(fault::out_of_range, path, written(v), lowest, highest);
      return false;
    }
    return true;
  }

  // A text array's items are texts of the array's own member.
  void text(const member& m, const value& v, const std::string& path, position at) {
    given g{&m, at, path};
    // The mask stands for the password already on the board. The field is still recorded, with
    // keep set, and apply_to() passes over it.
    if (m.how == kind::password && v.text == password_mask) {
      g.keep = true;
      into_.fields.push_back(std::move(g));
      return;
    }
    // Each character without a byte said once, and a NUL once.
    std::vector<char32_t> said;
    // The loop has no step of its own: next_character() moves i on by one to four bytes.
    for (std::size_t i = 0; i < v.text.size();) {
      const std::size_t start = i;
      const char32_t c = next_character(v.text, i);
      const int byte = c < 0x80 ? int(c) : cp437_byte_of(c);
      // Leaves out both -1, for no byte, and 0, since a NUL inside would end the stored text
      // early.
      if (byte > 0) {
        g.bytes += char(byte);
        continue;
      }
      bool again = false;
      // Looks through the characters already reported; a text with the same unknown character ten
      // times gives one problem.
      for (const char32_t earlier : said) again = again || earlier == c;
      if (again) continue;
      said.push_back(c);
      if (c == 0)
        problem(fault::nul_in_text, path);
      else
        problem(fault::no_byte, path, v.text.substr(start, i - start), (long long)c);
    }
    // With characters left out, the length of bytes would mean nothing, so it is not compared with
    // the width.
    if (!said.empty()) return;
    const std::size_t width = m.locate(config_image_for_widths(), at).width;
    // A text that must end with a NUL may still be as wide as its field when
    // the board holds it so; whether it does, apply_to() says.
    const std::size_t holds = m.how == kind::full_text ? width : width - 1;
    // Compares with the full width, not with holds. In a field of 8 bytes, 8 pass for either kind
    // and 9 are refused; the problem then names 8 for a full text and 7 for one that needs its
    // NUL.
    if (g.bytes.size() > width) {
      problem(m.how == kind::full_text ? fault::too_long : fault::no_room_for_nul, path, {}, (long long)g.bytes.size(),
              (long long)holds);
      return;
    }
    into_.fields.push_back(std::move(g));
  }

  // Checks the source's two members by hand instead of by a table, and fills in the reading's
  // source only when both are present and good.
  void source(const value& v, const std::string& path) {
    const value* size = nullptr;
    const value* digest = nullptr;
    bool ok = true;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < v.keys.size(); ++i) {
      const std::string& key = v.keys[i];
      const value& item = v.items[i];
      const std::string here = joined(path, key);
      if (!seen.insert(key).second) {
        problem(fault::given_twice, here);
        ok = false;
      } else if (key == source_size) {
        size = &item;
        // Type first, then wholeness, then range, so a value gets one problem, the most basic one.
        if (item.is != value::type::whole && item.is != value::type::fraction) {
          into_.problems.push_back({fault::wrong_type, here, kind_of(item), "a number"});
          ok = false;
        } else if (item.is == value::type::fraction || item.huge || item.whole < 0) {
          // Past 2^63 bytes no file is.
          problem(item.is == value::type::fraction ? fault::not_whole : fault::out_of_range, here, written(item), 0,
                  INT64_MAX);
          ok = false;
        }
      } else if (key == source_sha256) {
        digest = &item;
        if (item.is != value::type::string) {
          into_.problems.push_back({fault::wrong_type, here, kind_of(item), "a text"});
          ok = false;
        } else if (!hex_digest(item.text)) {
          problem(fault::not_a_digest, here);
          ok = false;
        }
      } else {
        problem(fault::unknown_member, here, std::string(source_size).append(", ").append(source_sha256));
        ok = false;
      }
    }
    if (size == nullptr) problem(fault::missing, joined(path, source_size));
    if (digest == nullptr) problem(fault::missing, joined(path, source_sha256));
    // A member missing or any problem in this object leaves has_source unset, and the source is
    // not filled in part.
    if (!ok || size == nullptr || digest == nullptr) return;
    into_.has_source = true;
    into_.source.size = std::uint64_t(size->whole);
    // Two digits make a byte, high half first: a7 gives 10 << 4 | 7, which is 167. hex_digest()
    // has made sure that there are enough of them.
    for (std::size_t i = 0; i < sha256_size; ++i)
      into_.source.sha256[i] =
          static_cast<unsigned char>(nibble(digest->text[2 * i]) << 4 | nibble(digest->text[2 * i + 1]));
  }

  // Right only for the digits hex_digest() lets through: 7 gives 7 and c gives 12, while an
  // upper-case letter would give a wrong number.
  static int nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }
  static bool hex_digest(const std::string& s) {
    if (s.size() != 2 * sha256_size) return false;
    for (const char c : s)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
  }

  // The locators say where a field is in an image and how wide it is; any
  // image tells the width.
  static const config_image& config_image_for_widths() {
    // Made once, at the first call. Its contents do not matter, since only the width of a located
    // field is used.
    static const config_image any{};
    return any;
  }

  reading& into_;
};

// ---- Applying ------------------------------------------------------------------

// The image is the caller's own and writable; the table's locators, made
// for the writer, hand out its fields read-only.
char* writable(const char* byte_of_own_image) { return const_cast<char*>(byte_of_own_image); }
le_i16* writable(const le_i16* word) { return const_cast<le_i16*>(word); }
le_u16* writable(const le_u16* word) { return const_cast<le_u16*>(word); }

}  // namespace

reading read_document(std::string_view input) {
  reading result;
  // The builder writes into the result's own list, so its limits on depth and count are reported
  // without further steps.
  builder values(result.problems);
  // The last two arguments ask for the whole input to be one JSON value, with nothing after it,
  // and make comments an error.
  const bool parsed = nlohmann::json::sax_parse(input.data(), input.data() + input.size(), &values,
                                                nlohmann::json::input_format_t::json, true, false);
  // Set only by a syntax or number error. A parse the builder ended itself has its problem in the
  // list already and would otherwise get a second one.
  if (values.failed()) {
    problem p{fault::not_json, "", parser_words(values.words())};
    where_parse_stopped(input, values.position(), p.a, p.b);
    result.problems.push_back(std::move(p));
  }
  // The tree may be cut off in the middle here, so it is not checked.
  if (!parsed || !result.problems.empty()) return result;
  checker(result).document(values.root, "");
  return result;
}

// Changes the image field by field and marks each given that differs, for the caller to report.
// The fields should come from a reading without problems, or only the good part of a document is
// written.
applied apply_to(reading& document, config_image& image) {
  applied result;
  for (given& g : document.fields) {
    const field f = g.of->locate(image, g.at);
    if (f.text != nullptr) {
      if (g.keep) continue;
      const std::string_view now = stored_text(f.text, f.width);
      // Equal text is no change. This also lets through a text as wide as its field when the board
      // already holds the same one without a NUL.
      if (now == g.bytes) continue;
      g.changed = true;
      ++result.changes;
      const bool needs_nul = g.of->how != kind::full_text;
      // Reached only when the board holds something else, so there is no room for the NUL. The
      // text counts as a change but is not written, while the loop goes on with the other fields:
      // an image with overfills counted is changed only in part.
      if (needs_nul && g.bytes.size() == f.width) {
        g.overfills = true;
        ++result.overfills;
        continue;
      }
      char* bytes = writable(f.text);
      // A password leaves nothing of the old one behind its NUL.
      if (g.of->how == kind::password) std::memset(bytes, 0, f.width);
      // Stores the bytes already translated to code page 437, not the document's UTF-8.
      store_text(bytes, f.width, g.bytes);
    } else {
      // word_value() reads the word by the member's kind, so signed and unsigned fields compare
      // with the same long.
      if (word_value(g.of->how, f) == g.value) continue;
      g.changed = true;
      ++result.changes;
      if (f.unsigned_word != nullptr)
        writable(f.unsigned_word)->set(std::uint16_t(g.value));
      else
        writable(f.signed_word)->set(std::int16_t(std::uint16_t(g.value)));
    }
  }
  return result;
}

// Writes at the caller's pointer and is given no size, so the caller must have room for the
// longest value. After apply_to() the new value is printed, except where the text overfilled its
// field and the old one stayed.
char* json_value(const given& g, const config_image& image, char* at) {
  const field f = g.of->locate(image, g.at);
  if (f.text != nullptr) {
    const std::string_view stored = stored_text(f.text, f.width);
    // A password goes through shown_password() first, so that its stored form is not what is
    // printed directly.
    const std::string_view text = g.of->how == kind::password ? shown_password(stored) : stored;
    return json_printer::put_string(at, text.data(), text.size());
  }
  // An int holds both ranges, from -32768 to 65535, so one signed conversion serves either kind of
  // word.
  return conversions::put_signed(at, conversion{'d'}, int(word_value(g.of->how, f)));
}

}  // namespace kswitch::document
