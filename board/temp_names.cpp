#include "board/temp_names.hpp"

#include <algorithm>

namespace kswitch {

namespace {

// One case only: some file systems do not tell case apart.
constexpr char suffix_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

bool is_letter_or_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// How much of target a temporary name keeps: all of it when the whole name
// fits in one name, else as much as fits, cut before a character that
// takes several bytes rather than inside it.
std::string_view kept_part(std::string_view target) {
  constexpr std::size_t room = os::name_capacity - 1 - 2 - temp_suffix_length;
  if (target.size() <= room) return target;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(target[cut]) & 0xC0u) == 0x80u) --cut;
  return target.substr(0, cut);
}

}  // namespace

void make_temp_name(std::string_view target, std::uint64_t random, os::file_name& out) {
  const std::string_view kept = kept_part(target);
  char* at = out.text;
  *at++ = '.';
  at = std::copy(kept.begin(), kept.end(), at);
  *at++ = '.';
  for (std::size_t i = 0; i < temp_suffix_length; ++i) {
    *at++ = suffix_digits[random % (sizeof suffix_digits - 1)];
    random /= sizeof suffix_digits - 1;
  }
  *at = '\0';
}

bool is_temp_name(std::string_view name, std::string_view target) {
  const std::string_view kept = kept_part(target);
  if (name.size() != kept.size() + 2 + temp_suffix_length || name.front() != '.' || name[kept.size() + 1] != '.' ||
      !os::same_name(name.substr(1, kept.size()), kept))
    return false;
  for (const char c : name.substr(kept.size() + 2))
    if (!is_letter_or_digit(c)) return false;
  return true;
}

void remove_leftovers(const os::directory& dir, const char* target) {
  os::for_each_entry(dir, [&](const char* name) {
    if (is_temp_name(name, target)) os::remove_leftover(dir, name);
  });
}

}  // namespace kswitch
