#include "parse.hpp"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace kswitch::document {

// ---- Numbers as written ---------------------------------------------------------

decimal read_decimal(std::string_view written) {
  // -?digits[.digits][(e|E)[+-]digits], as JSON writes a number; the value
  // is the digits, read as one integer, times ten to the power of the
  // exponent less the fraction's digits.
  std::size_t at = 0;
  const bool negative = at < written.size() && written[at] == '-';
  if (negative) ++at;
  const std::size_t whole_start = at;
  while (at < written.size() && written[at] >= '0' && written[at] <= '9') ++at;
  const std::string_view whole_digits = written.substr(whole_start, at - whole_start);
  std::string_view fraction_digits;
  if (at < written.size() && written[at] == '.') {
    const std::size_t start = ++at;
    while (at < written.size() && written[at] >= '0' && written[at] <= '9') ++at;
    fraction_digits = written.substr(start, at - start);
  }
  // The exponent, held at a bound past which no digit count can reach.
  constexpr long long bound = 1LL << 40;
  long long exponent = 0;
  if (at < written.size() && (written[at] == 'e' || written[at] == 'E')) {
    ++at;
    const bool below = at < written.size() && written[at] == '-';
    if (at < written.size() && (written[at] == '+' || written[at] == '-')) ++at;
    for (; at < written.size() && written[at] >= '0' && written[at] <= '9'; ++at)
      if (exponent < bound) exponent = exponent * 10 + (written[at] - '0');
    if (below) exponent = -exponent;
  }

  // The digits, whole and fraction, as one run: its first digit that is
  // not a zero, and its zeros at the end.
  const std::size_t count = whole_digits.size() + fraction_digits.size();
  const auto digit = [&](std::size_t i) {
    return i < whole_digits.size() ? whole_digits[i] : fraction_digits[i - whole_digits.size()];
  };
  std::size_t first = 0;
  while (first < count && digit(first) == '0') ++first;
  if (first == count) return {.whole = true};  // zero, however written
  std::size_t last = count;
  while (digit(last - 1) == '0') --last;
  // The value is digits first..last (no zero at either end) times ten to
  // this power.
  const long long power = exponent - (long long)fraction_digits.size() + (long long)(count - last);
  if (power < 0) return {};
  const long long digits = (long long)(last - first) + power;
  if (digits > 19) return {.whole = true, .huge = true};
  std::uint64_t magnitude = 0;
  for (std::size_t i = first; i < last; ++i) magnitude = magnitude * 10 + std::uint64_t(digit(i) - '0');
  for (long long i = 0; i < power; ++i) {
    if (magnitude > UINT64_MAX / 10) return {.whole = true, .huge = true};
    magnitude *= 10;
  }
  const std::uint64_t largest = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
  if (magnitude > largest) return {.whole = true, .huge = true};
  const std::int64_t integer = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
  return {.whole = true, .integer = integer};
}

namespace {

// ---- Numbers no floating type holds ---------------------------------------------

// The library refuses a number whose value no double holds (1e400) as no
// JSON at all, and stops. Before it parses, such numbers are found here and
// written over with a 0 and blanks, the same length, so that every place in
// the input stays where it was; the builder then gives each its text as
// written. Numbers are counted in document order, outside strings, as the
// parser meets them: up to the first place that is no JSON (where the
// parse stops anyway) the two counts agree.
struct overflow {
  std::size_t number;   // which number of the document, from 0
  std::size_t at;       // where it starts in the input
  std::string written;  // its text
};

bool is_json_number(std::string_view s) {
  std::size_t at = 0;
  if (at < s.size() && s[at] == '-') ++at;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    return at - start;
  };
  if (at < s.size() && s[at] == '0')
    ++at;
  else if (digits() == 0)
    return false;
  if (at < s.size() && s[at] == '.') {
    ++at;
    if (digits() == 0) return false;
  }
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    ++at;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
    if (digits() == 0) return false;
  }
  return at == s.size();
}

// Whether the library reads the number as one no double holds: it reads
// one that is no 64-bit integer with strtod.
bool overflows(std::string_view written) {
  const bool integer = written.find_first_of(".eE") == std::string_view::npos;
  if (integer && written.size() <= 18) return false;
  const std::string copy(written);
  return !std::isfinite(std::strtod(copy.c_str(), nullptr));
}

std::vector<overflow> numbers_past_double(std::string_view input) {
  std::vector<overflow> found;
  std::size_t number = 0;
  for (std::size_t at = 0; at < input.size();) {
    const char c = input[at];
    if (c == '"') {
      for (++at; at < input.size() && input[at] != '"'; ++at)
        if (input[at] == '\\') ++at;
      ++at;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < input.size() && std::string_view("0123456789+-.eE").find(input[at]) != std::string_view::npos) ++at;
    const std::string_view written(input.data() + start, at - start);
    if (is_json_number(written) && overflows(written)) {
      found.push_back({number, start, std::string(written)});
    }
    ++number;
  }
  return found;
}

// ---- The parse --------------------------------------------------------------------

// Deeper than the document's five levels, or more values than its eight
// thousand, is no document: the parse stops there rather than build it.
constexpr std::size_t deepest = 16;
constexpr std::size_t most_values = 65536;

value of(value::type t) {
  value v;
  v.is = t;
  return v;
}

value number(const decimal& d, std::string written) {
  value v = of(value::type::number);
  v.whole = d.whole;
  v.huge = d.huge;
  v.integer = d.integer;
  v.text = std::move(written);
  return v;
}

// Builds the values as the library's parser meets them.
class builder {
 public:
  using json = nlohmann::json;

  builder(std::vector<problem>& problems, std::vector<overflow> overflows)
      : problems_(problems), overflows_(std::move(overflows)) {}
  value root;

  bool null() { return put(value{}); }
  bool boolean(bool) { return put(of(value::type::boolean)); }
  bool number_integer(json::number_integer_t v) {
    if (past_double()) return put_past_double();
    return put(number({.whole = true, .integer = v}, std::to_string(v)));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (past_double()) return put_past_double();
    if (v > json::number_unsigned_t(INT64_MAX)) return put(number({.whole = true, .huge = true}, std::to_string(v)));
    return put(number({.whole = true, .integer = std::int64_t(v)}, std::to_string(v)));
  }
  // The text as written decides, not the double it rounds to: 4.0000000000000001 is no whole number.
  bool number_float(json::number_float_t, const std::string& written) {
    if (past_double()) return put_past_double();
    return put(number(read_decimal(written), written));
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
    object.items.emplace_back();
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(value::type::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string& last_read, const nlohmann::detail::exception& e) {
    position_ = position;
    last_read_ = last_read;
    words_ = e.what();
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  std::size_t position() const { return position_; }
  const std::string& words() const { return words_; }
  const std::string& last_read() const { return last_read_; }

 private:
  // Whether this number is one written over before the parse.
  bool past_double() {
    const bool is = next_overflow_ < overflows_.size() && overflows_[next_overflow_].number == numbers_;
    ++numbers_;
    return is;
  }
  bool put_past_double() {
    std::string& written = overflows_[next_overflow_++].written;
    const decimal d = read_decimal(written);
    return put(number(d, std::move(written)));
  }
  // Where the next value goes: the member just named, the next item, or the
  // root.
  value* slot() {
    if (stack_.empty()) return &root;
    value& container = *stack_.back();
    if (container.is == value::type::object) return &container.items.back();
    container.items.emplace_back();
    return &container.items.back();
  }
  bool counted() {
    if (++values_ <= most_values) return true;
    problems_.push_back({"", problems::too_many_values{}});
    return false;
  }
  bool put(value&& v) {
    if (!counted()) return false;
    *slot() = std::move(v);
    return true;
  }
  bool open(value::type t) {
    if (!counted()) return false;
    if (stack_.size() == deepest) {
      problems_.push_back({"", problems::too_deep{}});
      return false;
    }
    value* v = slot();
    v->is = t;
    stack_.push_back(v);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<problem>& problems_;
  std::vector<overflow> overflows_;
  std::size_t next_overflow_ = 0;
  std::size_t numbers_ = 0;
  std::vector<value*> stack_;
  std::size_t values_ = 0;
  bool failed_ = false;
  std::size_t position_ = 0;
  std::string words_;
  std::string last_read_;
};

// The line and column of the byte the parser stopped at, both from 1, the
// column in characters; a byte-order mark at the start takes no column.
void where_parse_stopped(std::string_view input, std::size_t position, std::size_t& line, std::size_t& column) {
  const std::size_t last = position == 0 ? 0 : (position > input.size() ? input.size() : position - 1);
  line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < last; ++i)
    if (input[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  if (line_start == 0 && input.substr(0, 3) == "\xEF\xBB\xBF") line_start = last < 3 ? last : 3;
  column = 1;
  for (std::size_t i = line_start; i < last; ++i)
    if ((static_cast<unsigned char>(input[i]) & 0xC0u) != 0x80u) ++column;
}

// The parser's own words, without the library's prefix ("[json.exception.
// ...] ") and position, and the text it read last, which is the document's:
// "syntax error while parsing value - invalid literal; last read: 'tru'".
problems::not_json parser_words(const std::string& what, const std::string& last_read) {
  problems::not_json said;
  std::string words = what;
  const std::size_t syntax = words.find("syntax error");
  if (syntax != std::string::npos) {
    words.erase(0, syntax);
  } else if (const std::size_t colon = words.find(": "); colon != std::string::npos) {
    words.erase(0, colon + 2);
  } else if (words.starts_with('[') && words.find("] ") != std::string::npos) {
    words.erase(0, words.find("] ") + 2);
  }
  // The library quotes what it read last once, after these words, with its
  // control characters as <U+XXXX>; the excerpt is the document's, shown
  // and cut when said.
  const std::string marker = "; last read: '";
  const std::size_t excerpt = words.find(marker);
  if (excerpt != std::string::npos && words.compare(excerpt + marker.size(), last_read.size(), last_read) == 0 &&
      words.size() > excerpt + marker.size() + last_read.size()) {
    said.parser_words = words.substr(0, excerpt + marker.size() - 1);
    said.has_excerpt = true;
    said.excerpt = last_read;
    said.parser_words_after = words.substr(excerpt + marker.size() + last_read.size() + 1);
  } else {
    said.parser_words = std::move(words);
  }
  return said;
}

}  // namespace

parsed parse_json(std::string_view input) {
  parsed result;
  std::vector<overflow> past_double = numbers_past_double(input);
  std::string written_over;
  std::string_view text = input;
  if (!past_double.empty()) {
    written_over = input;
    for (const overflow& o : past_double) {
      written_over.replace(o.at, o.written.size(), o.written.size(), ' ');
      written_over[o.at] = '0';
    }
    text = written_over;
  }
  builder values(result.problems, std::move(past_double));
  const bool complete = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &values,
                                                  nlohmann::json::input_format_t::json, true, false);
  if (values.failed()) {
    problems::not_json p = parser_words(values.words(), values.last_read());
    where_parse_stopped(text, values.position(), p.line, p.column);
    result.problems.push_back({"", std::move(p)});
  }
  if (complete && result.problems.empty()) result.root = std::move(values.root);
  return result;
}

}  // namespace kswitch::document
