/*
 * Turns a parsed JSON document into field values and problems, going on past a bad member so that
 * one run reports the others too. Once format and version match, the checker walks the JSON tree
 * alongside the member table: object() matches keys, one() tests type and kind, and text() and
 * word() append the fields. Text is converted from UTF-8 to code page 437 on the way. A text that
 * fills its field is kept both as a problem and as a field, so that board_problems can settle it
 * later against a loaded image.
 */
#include "check.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "format/cp437.hpp"
#include "parse.hpp"
#include "report/password.hpp"

namespace kswitch::document {

namespace {

// The code page 437 byte of each character from 0x80 up, by its code: a
// table sorted while the code is compiled, searched in seven steps.
struct byte_of_character {
  char16_t character;
  unsigned char byte;
};
constexpr std::array<byte_of_character, 128> upper_half_by_character = [] {
  std::array<byte_of_character, 128> table{};
  for (unsigned i = 0; i < 128; ++i) table[i] = {cp437_upper_half[i], static_cast<unsigned char>(0x80 + i)};
  std::sort(table.begin(), table.end(), [](auto a, auto b) { return a.character < b.character; });
  return table;
}();

// The byte, or -1 when code page 437 has none.
int cp437_byte_of(char32_t c) {
  if (c < 0x80) return int(c);
  // lower_bound gives the first entry not below c, which may be a larger character or the end,
  // hence both tests after it. The comparison is made in 32 bits, so a character above 0xFFFF
  // matches nothing instead of being cut down to a wrong one.
  const auto* found =
      std::lower_bound(upper_half_by_character.begin(), upper_half_by_character.end(), c,
                       [](const byte_of_character& entry, char32_t wanted) { return entry.character < wanted; });
  return found != upper_half_by_character.end() && found->character == c ? found->byte : -1;
}

// One UTF-8 character at `at` (the parser has made sure the text is UTF-8).
char32_t next_character(const std::string& s, std::size_t& at) {
  const auto b = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(s[i])); };
  const char32_t lead = b(at);
  if (lead < 0x80) return char32_t(b(at++));
  // The lead byte tells the length, and the mask strips its length bits. For C3 A9, n is 2 and the
  // mask 0x1F, leaving 3; then 3 << 6 | 0x29 gives 0xE9.
  const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t c = lead & (0xFFu >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) c = c << 6 | (b(at + i) & 0x3Fu);
  at += n;
  return c;
}

bool has_type(const value& v, kind k) {
  switch (k) {
    case kind::text:
    case kind::full_text:
    case kind::password:
    case kind::document_of:
    case kind::file_digest:
      return v.is == value::type::string;
    case kind::signed_word:
    case kind::unsigned_word:
    case kind::number:
    case kind::document_version:
    case kind::file_size:
      return v.is == value::type::number;
    case kind::object:
      return v.is == value::type::object;
    case kind::objects:
    case kind::texts:
      return v.is == value::type::array;
  }
  return false;
}

std::string joined(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path).append(".").append(key);
}

// Accepts lowercase digits only, which nibble() relies on: it takes whatever sorts after '9' for a
// letter from 'a' up.
bool is_hex_digest(const std::string& s) {
  if (s.size() != 2 * sha256_size) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
int nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Looks through the top level of the table only. format_is_known() dereferences the result
// unchecked, so the table must keep a member of each kind asked for there.
const member* member_of_kind(kind k) {
  for (const member& m : document_members)
    if (m.how == k) return &m;
  return nullptr;
}

class checker {
 public:
  explicit checker(reading& into) : into_(into) {}

  void document(const value& root) {
    if (root.is != value::type::object) {
      problem({}, problems::not_a_document{root.is});
      return;
    }
    // A document of another format or version is not read any further:
    // its members would only be mistaken for this one's.
    if (!format_is_known(root)) return;
    object(root, document_members, "", {}, 0, 0);
    // A source counts only when both its size and its digest were given and valid; one alone
    // leaves has_source false.
    into_.has_source = size_given_ && digest_given_;
  }

 private:
  template <class Problem>
  void problem(std::string path, Problem&& what) {
    into_.problems.push_back({std::move(path), std::forward<Problem>(what)});
  }

  // The first value the object gives for the member, or null.
  static const value* first_given(const value& object, const member& m) {
    for (std::size_t i = 0; i < object.keys.size(); ++i)
      if (object.keys[i] == m.key) return &object.items[i];
    return nullptr;
  }

  // Reports on format and version both before answering, and answers by whether the problem list
  // has grown. It looks at the first value of each key, the same one object() uses when a key is
  // repeated.
  bool format_is_known(const value& root) {
    const std::size_t before = into_.problems.size();
    const member& format = *member_of_kind(kind::document_of);
    const member& format_version = *member_of_kind(kind::document_version);
    const value* given_format = first_given(root, format);
    const value* given_version = first_given(root, format_version);
    const std::string format_path(format.key), version_path(format_version.key);
    if (given_format == nullptr)
      problem(format_path, problems::missing{});
    else if (given_format->is != value::type::string || given_format->text != config_file_name)
      problem(format_path, problems::wrong_format{given_format->is, given_format->text});
    if (given_version == nullptr)
      problem(version_path, problems::missing{});
    else if (given_version->is != value::type::number || !given_version->whole || given_version->huge ||
             given_version->integer != version)
      problem(version_path, problems::wrong_version{given_version->is, given_version->text});
    return into_.problems.size() == before;
  }

  // Checks one JSON object against its member list. The indexes of the arrays around it are in at,
  // depth is the slot the next array inside will fill, and number is what a member of kind number
  // must hold here.
  void object(const value& v, std::span<const member> list, const std::string& path, position at, std::size_t depth,
              int number) {
    // The views point into v.keys, which stays unchanged during the walk. Unknown keys are entered
    // too, so a second copy of one is reported as given twice; in either case the first copy is
    // the one that is checked.
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < v.keys.size(); ++i) {
      const std::string& key = v.keys[i];
      if (!seen.insert(key).second) {
        problem(joined(path, key), problems::given_twice{});
        continue;
      }
      const auto m = std::find_if(list.begin(), list.end(), [&](const member& c) { return key == c.key; });
      if (m == list.end()) {
        problem(joined(path, key), problems::unknown_member{list});
        continue;
      }
      one(*m, v.items[i], joined(path, key), at, depth, number);
    }
    // Missing members can be known only after all keys are seen, so they follow the object's other
    // problems, in table order. A member given with a bad value counts as seen and is not reported
    // as missing too.
    for (const member& m : list)
      if (m.required && seen.find(m.key) == seen.end()) problem(joined(path, m.key), problems::missing{});
  }

  void one(const member& m, const value& v, const std::string& path, position at, std::size_t depth, int number) {
    if (!has_type(v, m.how)) {
      problem(path, problems::wrong_type{v.is, m.how});
      return;
    }
    switch (m.how) {
      case kind::text:
      case kind::full_text:
      case kind::password:
        text(m, v, path, at);
        break;
      case kind::signed_word:
      case kind::unsigned_word:
        if (whole_in(m, v, path)) word(m, at, path, v.integer);
        break;
      case kind::number:
        // The number must agree with the item's place in its array: with first_number 1, the item
        // at index 2 must say 3. Nothing is stored, since the place alone decides which field is
        // meant.
        if (!v.whole || v.huge || v.integer != number) problem(path, problems::wrong_number{v.text, number});
        break;
      case kind::document_of:
      case kind::document_version:
        break;  // known good by now
      case kind::file_size:
        if (whole_in(m, v, path)) {
          into_.source.size = std::uint64_t(v.integer);
          size_given_ = true;
        }
        break;
      case kind::file_digest:
        if (!is_hex_digest(v.text)) {
          problem(path, problems::not_a_digest{});
          break;
        }
        // Two digits make a byte, the high half first: "3f" gives 3 << 4 | 15, which is 0x3F.
        for (std::size_t i = 0; i < sha256_size; ++i)
          into_.source.sha256[i] = static_cast<unsigned char>(nibble(v.text[2 * i]) << 4 | nibble(v.text[2 * i + 1]));
        digest_given_ = true;
        break;
      case kind::object:
        object(v, m.members, path, at, depth, number);
        break;
      case kind::objects:
      case kind::texts:
        // A wrong length ends the check of this array, so the loop below can index v.items up to
        // m.count.
        if (v.items.size() != m.count) {
          problem(path, problems::wrong_length{v.items.size(), m.count});
          return;
        }
        for (std::size_t i = 0; i < m.count; ++i) {
          // at is this call's own copy, so the index set here reaches the fields inside the item
          // but not the members after the array. Objects get depth + 1 so that an array within
          // them fills the next slot and leaves this one alone.
          at[depth] = i;
          const std::string item = path + "[" + std::to_string(i) + "]";
          const value& it = v.items[i];
          // A text array's items are texts of the array's own member.
          if (m.how == kind::texts && it.is != value::type::string)
            problem(item, problems::wrong_type{it.is, kind::text});
          else if (m.how == kind::texts)
            text(m, it, item, at);
          else if (it.is != value::type::object)
            problem(item, problems::wrong_type{it.is, kind::object});
          else
            object(it, m.members, item, at, depth + 1, m.first_number + int(i));
        }
        break;
    }
  }

  // Expects n to have passed whole_in(), which holds it within the member's range.
  void word(const member& m, const position& at, const std::string& path, std::int64_t n) {
    given g{&m, at, path};
    g.value = long(n);
    into_.fields.push_back(std::move(g));
  }

  bool whole_in(const member& m, const value& v, const std::string& path) {
    if (!v.whole) {
      problem(path, problems::not_whole{v.text});
      return false;
    }
    // huge is tested before the integer is compared with the limits.
    if (v.huge || v.integer < m.numbers.lowest || v.integer > m.numbers.highest) {
      problem(path, problems::out_of_range{v.text, m.numbers});
      return false;
    }
    return true;
  }

  void text(const member& m, const value& v, const std::string& path, position at) {
    given g{&m, at, path};
    // The mask stands for "leave as it is", so a document cannot set a password that equals the
    // mask itself.
    if (m.how == kind::password && v.text == password_mask) {
      g.keep = true;
      into_.fields.push_back(std::move(g));
      return;
    }
    // The characters without a byte said once for the text (the first, and
    // how many), and a NUL once.
    std::size_t without_byte = 0, first_start = 0, first_end = 0;
    char32_t first = 0;
    bool nul = false;
    for (std::size_t i = 0; i < v.text.size();) {
      const std::size_t start = i;
      const char32_t c = next_character(v.text, i);
      const int byte = cp437_byte_of(c);
      // Zero and -1 both fail this test: zero is a NUL, told apart by c in the next branch, and -1
      // a character without a byte. The loop runs on after either, so that the count is complete.
      if (byte > 0) {
        g.bytes += char(byte);
      } else if (c == 0) {
        nul = true;
      } else if (without_byte++ == 0) {
        first = c;
        first_start = start;
        first_end = i;
      }
    }
    const std::string character = v.text.substr(first_start, first_end - first_start);
    if (without_byte == 1) problem(path, problems::no_byte{character, first});
    if (without_byte > 1) problem(path, problems::no_bytes{without_byte, character, first});
    if (nul) problem(path, problems::nul_in_text{});
    // Stops before the length checks, because g.bytes lacks the characters left out and its size
    // would mislead.
    if (without_byte != 0 || nul) return;
    const std::size_t bytes = g.bytes.size();
    // In a field of width 8 whose holds() is 7, 9 bytes are refused here, 8 are marked fills_field
    // below, and 7 pass.
    if (bytes > m.width) {
      if (m.how == kind::full_text)
        problem(path, problems::too_long{bytes, m.holds()});
      else
        problem(path, problems::no_room_for_nul{bytes, m.holds()});
      return;
    }
    if (bytes > m.holds()) {
      // Unless the board holds this very text: named with the others, and
      // left for the board to tell when there are none.
      g.fills_field = true;
      problem(path, problems::fills_field{bytes, m.holds()});
    }
    // Reached with fills_field set as well, since board_problems() finds such texts through the
    // field list, not through the problems.
    into_.fields.push_back(std::move(g));
  }

  reading& into_;
  bool size_given_ = false;
  bool digest_given_ = false;
};

}  // namespace

reading check_document(const value& root) {
  reading result;
  checker(result).document(root);
  return result;
}

// A document that fails to parse yields the parser's problems alone and no fields. In the other
// case the fields own copies of their path and bytes, so they outlast the parsed tree.
reading read_document(std::string_view input) {
  parsed json = parse_json(input);
  if (json.problems.empty()) return check_document(json.root);
  reading refused;
  refused.problems = std::move(json.problems);
  return refused;
}

bool only_the_board_can_tell(const reading& document) {
  // The test for empty is needed because all_of is true of an empty list, and a document without
  // problems has nothing left for the board to decide.
  return !document.problems.empty() &&
         std::all_of(document.problems.begin(), document.problems.end(),
                     [](const problem& p) { return std::holds_alternative<problems::fills_field>(p.what); });
}

std::vector<problem> board_problems(const reading& document, const config_image& board) {
  std::vector<problem> found;
  for (const given& g : document.fields) {
    if (!g.fills_field) continue;
    // Only text() sets fills_field, so the place read here is a text field. The whole stored text
    // must match, byte for byte in code page 437.
    const field f = g.of->place.read(board, g.at);
    if (stored_text(f.text, g.of->width) != g.bytes)
      found.push_back({g.path, problems::fills_field{g.bytes.size(), g.of->holds()}});
  }
  return found;
}

}  // namespace kswitch::document
