// The report's formatter against the C library's snprintf, which shares
// nothing with it: every row of the report, taken from the report's own
// code, as it prints for a few images and with every 16-bit value at each
// of its numbers and texts of every length and byte at each of its texts,
// then every conversion the format parser accepts (each letter, each order
// of its flags, each width and precision) with values at the corners of
// their ranges. Each call compares the bytes, and checks that the writer
// stays inside the room the printer makes for it.
//
// A plain run takes a few seconds; KSWITCH_SWEEP=long widens the
// conversions to every width and precision of one and two digits, and the
// values to many more (the differential.long-sweep check, configured with
// -DKSWITCH_LONG_SWEEP=ON).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "app/messages.hpp"
#include "format/layout.hpp"
#include "print/printer.hpp"
#include "report/password.hpp"
#include "report/sections.hpp"

namespace kswitch {
namespace {

bool long_sweep() {
  const char* sweep = std::getenv("KSWITCH_SWEEP");
  return sweep != nullptr && std::string(sweep) == "long";
}

// How many comparisons a check made, and in what time: its closing line.
class tally {
 public:
  explicit tally(const char* what) : what_(what), start_(std::chrono::steady_clock::now()) {}
  ~tally() {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
    std::printf("[differential] %s: %llu calls compared with snprintf in %.2f s\n", what_, calls, took.count());
  }
  tally(const tally&) = delete;
  tally& operator=(const tally&) = delete;
  unsigned long long calls = 0;

 private:
  const char* what_;
  std::chrono::steady_clock::time_point start_;
};

// The oracle: the C library formats the same format with the values as
// printf takes them. The format is one of the report's rows, or one made
// below, and never a literal here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... Args>
std::string c_formatted(const char* format, Args... args) {
  char out[1024];
  const int n = std::snprintf(out, sizeof out, format, args...);
  if (n < 0 || std::size_t(n) >= sizeof out) ADD_FAILURE() << "snprintf failed for " << format;
  return std::string(out, n < 0 ? 0 : std::size_t(n));
}
#pragma GCC diagnostic pop

// What printf gets for a value of the report.
template <std::size_t N>
std::string c_value(const text<N>& field) {
  return std::string(field.view());  // NUL-ended by c_str()
}
int c_value(const le_i16& word) { return word.value(); }
unsigned c_value(const le_u16& word) { return word.value(); }
int c_value(int number) { return number; }
const char* as_vararg(const std::string& s) { return s.c_str(); }
template <class T>
T as_vararg(T value) {
  return value;
}

// ---- Every row of the report --------------------------------------------------

// A value at one position of a row, set by the sweep.
template <std::size_t N>
void set_number(text<N>&, long) {}
void set_number(le_i16& word, long v) { word.set(std::int16_t(v)); }
void set_number(le_u16& word, long v) { word.set(std::uint16_t(v)); }
void set_number(int& number, long v) { number = int(v); }

// size characters of one byte, then (when shorter than the field) a NUL
// and bytes that must never show.
template <std::size_t N>
void set_text(text<N>& field, std::size_t size, unsigned char byte) {
  std::memset(field.c, byte, size);
  if (size < N) {
    field.c[size] = '\0';
    std::memset(field.c + size + 1, '#', N - size - 1);
  }
}
template <class T>
void set_text(T&, std::size_t, unsigned char) {}

template <class T>
constexpr bool is_text = printing::value_traits<T>::kind == value_kind::text;

// The bytes the printer writes for the row, into memory with room for
// exactly what the printer asks for: a writer that goes past it overwrites
// the guard behind.
template <row_pattern F, class... Values>
std::string printed(const std::tuple<Values...>& values) {
  constexpr printing::row_size size = printing::size_of_row<F, Values...>();
  char memory[size.reach + 64];
  std::memset(memory, 0xA5, sizeof memory);
  out_buffer out{memory, size.reach};
  printer p{out};
  std::apply([&](const auto&... v) { p.line<F>(v...); }, values);
  for (std::size_t i = size.reach; i < sizeof memory; ++i)
    if (static_cast<unsigned char>(memory[i]) != 0xA5) ADD_FAILURE() << F.text << ": written past the row's reach";
  EXPECT_LE(out.length(), size.most) << F.text;
  return std::string(out.kept());
}

template <row_pattern F, class... Values>
std::string oracle(const std::tuple<Values...>& values) {
  const auto c_values = std::apply([](const auto&... v) { return std::make_tuple(c_value(v)...); }, values);
  return std::apply([](const auto&... c) { return c_formatted(F.text, as_vararg(c)...); }, c_values);
}

// The printer's bytes for the row, once they are snprintf's.
template <row_pattern F, class... Values>
std::string compare(const std::tuple<Values...>& values, tally& count, const char* what) {
  std::string mine = printed<F>(values);
  const std::string theirs = oracle<F>(values);
  ++count.calls;
  if (mine != theirs) {
    ADD_FAILURE() << F.text << " (" << what << "): printed \"" << mine << "\", snprintf gives \"" << theirs << "\"";
    throw std::runtime_error("stop at the first difference");
  }
  return mine;
}

// Base values: a text of three characters, a number with a sign.
template <class T>
T base_value() {
  T value{};
  if constexpr (is_text<T>)
    set_text(value, std::min<std::size_t>(3, sizeof value.c), 'q');
  else
    set_number(value, -321);
  return value;
}

// Every 16-bit value at each numeric position, and the extremes of an int
// where the row takes one; every length and byte at each text; and random
// values at every position at once.
template <row_pattern F, class... Values>
void sweep_row(tally& count) {
  std::tuple<Values...> values{base_value<Values>()...};
  const auto at_each = [&](auto position) {
    constexpr std::size_t k = decltype(position)::value;
    using value_type = std::tuple_element_t<k, std::tuple<Values...>>;
    value_type& slot = std::get<k>(values);
    const value_type kept = slot;
    if constexpr (is_text<value_type>) {
      for (std::size_t size = 0; size <= sizeof slot.c; ++size)
        for (unsigned byte = 1; byte < 256; ++byte) {
          set_text(slot, size, static_cast<unsigned char>(byte));
          compare<F>(values, count, "every text");
        }
    } else {
      // A word's every bit pattern; an int's every value from -32768 to 65535.
      const long lowest = std::is_same_v<value_type, int> ? -32768 : 0;
      for (long v = lowest; v <= 65535; ++v) {
        set_number(slot, v);
        compare<F>(values, count, "every 16-bit value");
      }
      if constexpr (std::is_same_v<value_type, int>)
        for (const long v : {-2147483647L - 1, -2147483647L, -1000000000L, 999999999L, 2147483647L}) {
          set_number(slot, v);
          compare<F>(values, count, "the extremes of an int");
        }
    }
    slot = kept;
  };
  [&]<std::size_t... K>(std::index_sequence<K...>) { (at_each(std::integral_constant<std::size_t, K>{}), ...); }
  (std::index_sequence_for<Values...>{});

  if (sizeof...(Values) == 0) {
    compare<F>(values, count, "no values");
    return;
  }
  std::mt19937 random(1);
  for (int round = 0; round < 2000; ++round) {
    std::apply(
        [&](auto&... v) {
          (
              [&](auto& slot) {
                if constexpr (is_text<std::remove_reference_t<decltype(slot)>>)
                  for (char& c : slot.c) c = static_cast<char>(random() % 8 == 0 ? 0 : random() % 256);
                else
                  set_number(slot, long(random() % 65536) - 32768);
              }(v),
              ...);
        },
        values);
    compare<F>(values, count, "random values everywhere");
  }
}

// The differential check's printer, run over the report's own rows
// (all_sections): each row as the report prints it is held against
// snprintf, with the values the image gives it, and the first time a row
// comes its values are swept as well. A row added to the report is compared
// here with nothing to add.
template <row_pattern F, class... Values>
constexpr char row_id = 0;  // one address for each row

class sweeping_printer {
 public:
  explicit sweeping_printer(tally& count) : count_(count) {}

  template <row_pattern F, class... Values>
  void line(const Values&... values) {
    const std::string mine = compare<F>(std::tuple<Values...>{values...}, count_, "as the report prints it");
    // The report's size is worked out with this count: no row is longer.
    const std::size_t most = printing::most_with_numbers<F>(values...);
    if (mine.size() > most) {
      ADD_FAILURE() << F.text << ": " << mine.size() << " bytes, where the report's size counts " << most;
      throw std::runtime_error("stop at the first difference");
    }
    if (swept_.insert(&row_id<F, Values...>).second) sweep_row<F, Values...>(count_);
  }
  std::size_t rows() const { return swept_.size(); }

 private:
  tally& count_;
  std::set<const void*> swept_;
};

// Images whose rows come out every way: all zeros (every text empty), all
// 0x80 (every text full, every word as wide as it prints), and random ones.
std::vector<std::unique_ptr<config_image>> sample_images() {
  std::vector<std::unique_ptr<config_image>> images;
  images.push_back(std::make_unique<config_image>());
  images.push_back(std::make_unique<config_image>());
  std::memset(images.back().get(), 0x80, sizeof(config_image));
  std::mt19937 random(2);
  for (int i = 0; i < 3; ++i) {
    std::vector<unsigned char> bytes(sizeof(config_image));
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random() % 4 == 0 ? 0 : random() % 256);
    images.push_back(std::make_unique<config_image>());
    std::memcpy(images.back().get(), bytes.data(), bytes.size());
  }
  return images;
}

TEST(Differential, EveryRowOfTheReportPrintsAsSnprintf) {
  tally count("every row of the report");
  sweeping_printer sweeping{count};
  try {
    for (const auto& image : sample_images()) all_sections(sweeping, *image);
    // The one message the printer writes (app/menu_switch.cpp).
    sweep_row<messages::switching, int, int>(count);
  } catch (const std::runtime_error&) {
  }
  std::printf("[differential] %zu rows of the report swept\n", sweeping.rows());
}

// ---- Every conversion the parser accepts -----------------------------------------

// Each order of each set of distinct flags: 65 of them.
std::vector<std::string> flag_orders() {
  std::vector<std::string> orders{""};
  const std::string flags = "-+ 0";
  for (std::size_t taken = 0; taken < orders.size(); ++taken)
    for (const char f : flags)
      if (orders[taken].find(f) == std::string::npos) orders.push_back(orders[taken] + f);
  return orders;
}

// The widths and precisions of a plain run: the edges of each count of
// digits, and those the report uses; of the long sweep: every one of one
// and two digits.
std::vector<std::string> widths(bool all) {
  std::vector<std::string> w{""};
  if (all) {
    for (int i = 1; i <= 99; ++i) w.push_back(std::to_string(i));
  } else {
    for (const char* each : {"1", "2", "3", "4", "5", "6", "7", "9", "10", "11", "12", "40", "99"}) w.push_back(each);
  }
  return w;
}

std::vector<std::string> precisions(bool all) {
  std::vector<std::string> p{"", "."};
  if (all) {
    for (int i = 0; i <= 9; ++i) p.push_back("." + std::to_string(i));
    for (int i = 0; i <= 99; ++i) p.push_back((i < 10 ? ".0" : ".") + std::to_string(i));
  } else {
    for (const char* each : {".0", ".1", ".2", ".4", ".5", ".6", ".00", ".05", ".10", ".11", ".40", ".99"})
      p.push_back(each);
  }
  return p;
}

// Every conversion of one letter: each order of flags with each width and
// precision.
std::vector<std::string> conversions_of(char letter, bool all) {
  std::vector<std::string> formats;
  for (const std::string& flags : flag_orders())
    for (const std::string& width : widths(all))
      for (const std::string& precision : precisions(all)) formats.push_back("%" + flags + width + precision + letter);
  return formats;
}

// The corners of each range: each change in the count of digits, the ends
// of a word and of an int.
const std::vector<long> signed_corners = {
    0,           1,          -1,    5,     -5,     9,     10,     -10,    99,    100,   -100,        999,
    1000,        9999,       10000, -9999, -10000, 32767, -32767, -32768, 12345, -4321, 2147483647L, -2147483647L - 1,
    1000000000L, -999999999L};
const std::vector<unsigned> unsigned_corners = {0,   1,     9,     10,     15,     16,     255,
                                                256, 0x3F8, 0xFFF, 0x1000, 0x7FFF, 0x8000, 0xFFFF};

// The format's one conversion, as the parser takes it apart; false when the
// parser refuses it.
bool parse_one(const std::string& format, conversion& c) {
  const parsed_pattern parsed = parse_row_pattern(format);
  if (parsed.problem != pattern_problem::none) return false;
  EXPECT_EQ(parsed.count, 1u) << format;
  EXPECT_FALSE(parsed.pieces[0].literal) << format;
  c = parsed.pieces[0].directive;
  return true;
}

// A writer's bytes, into memory with a guard behind the room it may use.
template <class Write>
std::string written(std::size_t reach, std::size_t most, const std::string& format, Write write) {
  char memory[512];
  std::memset(memory, 0xA5, sizeof memory);
  const char* end = write(memory);
  for (std::size_t i = reach; i < sizeof memory; ++i)
    if (static_cast<unsigned char>(memory[i]) != 0xA5) {
      ADD_FAILURE() << format << ": written past its reach of " << reach;
      break;
    }
  const std::size_t length = std::size_t(end - memory);
  EXPECT_LE(length, most) << format;
  return std::string(memory, length);
}

// One conversion with each of the values, against snprintf.
void compare_numbers(const std::string& format, const std::vector<long>& signed_ones,
                     const std::vector<unsigned>& unsigned_ones, tally& count) {
  conversion c;
  ASSERT_TRUE(parse_one(format, c)) << format << " is refused";
  if (c.letter == 'd') {
    for (const long v : signed_ones) {
      const value_kind kind = v >= -32768 && v <= 32767 ? value_kind::signed_word : value_kind::signed_number;
      const std::size_t most = conversions::most_written(c, kind, 0);
      const std::string mine =
          written(most, most, format, [&](char* out) { return conversions::put_signed(out, c, int(v)); });
      ++count.calls;
      ASSERT_EQ(mine, c_formatted(format.c_str(), int(v))) << format << " of " << v;
    }
  } else {
    for (const unsigned v : unsigned_ones) {
      const std::size_t most = conversions::most_written(c, value_kind::unsigned_word, 0);
      const std::string mine = written(most, most, format, [&](char* out) { return conversions::put_hex(out, c, v); });
      ++count.calls;
      ASSERT_EQ(mine, c_formatted(format.c_str(), v)) << format << " of " << v;
    }
  }
}

// Each conversion at the corners of its values; in the long sweep every
// width and precision so, and the plain run's conversions with every
// sixteenth word as well.
TEST(Differential, EveryNumberConversionTheParserAcceptsPrintsAsSnprintf) {
  tally count("every number conversion");
  std::size_t compared = 0;
  for (const char letter : {'d', 'X'})
    for (const std::string& format : conversions_of(letter, long_sweep())) {
      compare_numbers(format, signed_corners, unsigned_corners, count);
      if (HasFatalFailure()) return;
      ++compared;
    }
  if (long_sweep()) {
    std::vector<long> words;
    std::vector<unsigned> unsigned_words;
    for (long v = -32768; v <= 32767; v += 16) {
      words.push_back(v);
      unsigned_words.push_back(unsigned(v + 32768));
    }
    for (const char letter : {'d', 'X'})
      for (const std::string& format : conversions_of(letter, false)) {
        compare_numbers(format, words, unsigned_words, count);
        if (HasFatalFailure()) return;
      }
  }
  std::printf("[differential] %zu number conversions accepted and compared\n", compared);
}

// Texts of each length in each width of field the file has, holding every
// kind of byte (and what lies behind the NUL, which must not show).
template <std::size_t N>
void compare_fields(const conversion& c, const std::string& format, tally& count) {
  text<N> field;
  const std::size_t most = conversions::most_written(c, value_kind::text, N);
  const std::size_t reach = conversions::field_reach(c, N);
  for (const std::size_t size : {std::size_t(0), std::size_t(1), N / 2, N - 1, N}) {
    for (std::size_t i = 0; i < N; ++i) field.c[i] = static_cast<char>(i < size ? 0x20 + (i * 37 + N) % 0xE0 : '#');
    if (size < N) field.c[size] = '\0';
    const std::string mine =
        written(reach, most, format, [&](char* out) { return conversions::put_field(out, c, field.c); });
    ++count.calls;
    ASSERT_EQ(mine, c_formatted(format.c_str(), std::string(field.view()).c_str()))
        << format << ", " << size << " of " << N;
  }
}

TEST(Differential, EveryTextConversionTheParserAcceptsPrintsAsSnprintf) {
  tally count("every text conversion");
  std::size_t accepted = 0, refused = 0;
  for (const std::string& flags : flag_orders())
    for (const std::string& width : widths(long_sweep()))
      for (const std::string& precision : precisions(long_sweep())) {
        const std::string format = "%" + flags + width + precision + "s";
        conversion c;
        // Only '-' is a text's flag; the others are refused, not ignored.
        const bool text_flags_only = flags.find_first_of("+ 0") == std::string::npos;
        ASSERT_EQ(parse_one(format, c), text_flags_only) << format;
        if (!text_flags_only) {
          ++refused;
          continue;
        }
        ++accepted;
        // Every width of text field in the file, and the shown password's.
        compare_fields<4>(c, format, count);
        compare_fields<6>(c, format, count);
        compare_fields<8>(c, format, count);
        compare_fields<12>(c, format, count);
        compare_fields<20>(c, format, count);
        compare_fields<30>(c, format, count);
        compare_fields<32>(c, format, count);
        compare_fields<40>(c, format, count);
        compare_fields<50>(c, format, count);
        compare_fields<112>(c, format, count);
      }
  std::printf("[differential] %zu text conversions accepted and compared, %zu refused\n", accepted, refused);
}

}  // namespace
}  // namespace kswitch
