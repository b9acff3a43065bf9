#include "command_line.hpp"

#include <cstddef>

#include "format/ascii_case.hpp"

namespace kswitch {

namespace {

// Only A-Z fold: the board's own tools compare options this way.
constexpr auto fold = fold_ascii;

bool starts_with_folded(const char* arg, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i)
    if (fold(arg[i]) != prefix[i]) return false;  // also stops at the end of arg
  return true;
}

bool equals_folded(const char* arg, const char* word) {
  std::size_t i = 0;
  for (; word[i] != '\0'; ++i)
    if (fold(arg[i]) != word[i]) return false;
  return arg[i] == '\0';
}

// The board's own /help, and the words operators of other systems reach for.
bool is_help_word(const char* arg) {
  return equals_folded(arg, "/help") || equals_folded(arg, "/?") || equals_folded(arg, "--help");
}

bool is_apply(const char* arg) { return equals_folded(arg, "--apply"); }

// Whether argv[i] is the document of an --apply before it: the --apply
// words right before it take the word after each in turn, so it is one when
// an odd number of them stand there.
bool is_document(int i, const char* const* argv) {
  int applies = 0;
  while (i - 1 - applies >= 1 && is_apply(argv[i - 1 - applies])) ++applies;
  return applies % 2 == 1;
}

}  // namespace

std::int16_t read_menu_number(const char* digits) {
  const char* at = digits;
  while (*at == ' ' || *at == '\t') ++at;
  const bool negative = *at == '-';
  if (*at == '+' || *at == '-') ++at;
  std::uint32_t value = 0;
  for (; *at >= '0' && *at <= '9'; ++at) value = value * 10u + std::uint32_t(*at - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

command_line scan_arguments(int argc, const char* const* argv) {
  command_line result;
  for (int i = argc - 1; i >= 1; --i) {
    const char* arg = argv[i];
    if (is_document(i, argv)) continue;
    if (starts_with_folded(arg, "/fm=")) {
      result.from_menu = read_menu_number(arg + 4);
      result.menu_words = true;
    } else if (starts_with_folded(arg, "/tm=")) {
      result.target_menu = read_menu_number(arg + 4);
      result.menu_words = true;
    } else if (is_apply(arg)) {
      result.apply = i + 1 < argc ? argv[i + 1] : nullptr;
      result.apply_without_document = result.apply == nullptr;
    } else if (equals_folded(arg, "--dry-run")) {
      result.dry_run = true;
    } else if (is_help_word(arg)) {
      result.help = true;
      result.every_option = equals_folded(arg, "--help");
      return result;
    } else if (equals_folded(arg, "--version")) {
      result.version = true;  // a help word further left still wins
    } else if (equals_folded(arg, "--json")) {
      result.json = true;
    } else {
      result.unknown = arg;  // read again further left: the leftmost stays
    }
  }
  return result;
}

}  // namespace kswitch
