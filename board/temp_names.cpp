#include "board/temp_names.hpp"

#include <algorithm>
#include <cstdio>

namespace kswitch {

namespace {

// Made in one case only: some file systems do not tell case apart.
constexpr char suffix_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Recognised in either case, as the sweep of every earlier version
// recognised a suffix: no leftover one of them would take stays behind.
bool is_letter_or_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Room for the target's part: the name less its dots, marker and suffix.
constexpr std::size_t room = os::name_capacity - 1 - 2 - temp_marker.size() - temp_suffix_length;
// A cut target's part ends in "~" and eight hexadecimal digits.
constexpr std::size_t hash_mark = 9;

// FNV-1a over the target's bytes: the same on every system and run.
std::uint32_t name_hash(std::string_view target) {
  std::uint32_t h = 2166136261u;
  for (const char c : target) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// The target's part of a temporary name: the whole target where it fits,
// else as much of it as fits beside its hash, cut before a character that
// takes several bytes rather than inside it.
struct target_part {
  std::string_view kept;
  char hash[hash_mark + 1] = {};  // empty unless cut

  explicit target_part(std::string_view target) : kept(target) {
    if (target.size() <= room) return;
    std::size_t cut = room - hash_mark;
    while (cut > 0 && (static_cast<unsigned char>(target[cut]) & 0xC0u) == 0x80u) --cut;
    kept = target.substr(0, cut);
    std::snprintf(hash, sizeof hash, "~%08x", static_cast<unsigned>(name_hash(target)));
  }
  std::size_t size() const { return kept.size() + std::string_view(hash).size(); }
};

}  // namespace

void make_temp_name(std::string_view target, std::uint64_t random, os::file_name& out) {
  const target_part part(target);
  const std::string_view hash = part.hash;
  char* at = out.text;
  *at++ = '.';
  at = std::copy(part.kept.begin(), part.kept.end(), at);
  at = std::copy(hash.begin(), hash.end(), at);
  *at++ = '.';
  at = std::copy(temp_marker.begin(), temp_marker.end(), at);
  for (std::size_t i = 0; i < temp_suffix_length; ++i) {
    *at++ = suffix_digits[random % (sizeof suffix_digits - 1)];
    random /= sizeof suffix_digits - 1;
  }
  *at = '\0';
}

bool is_temp_name(std::string_view name, std::string_view target) {
  const target_part part(target);
  const std::string_view hash = part.hash;
  const std::size_t length = part.size();
  if (name.size() != 1 + length + 1 + temp_marker.size() + temp_suffix_length || name.front() != '.' ||
      !os::same_name(name.substr(1, part.kept.size()), part.kept) ||
      name.substr(1 + part.kept.size(), hash.size()) != hash || name[1 + length] != '.' ||
      name.substr(2 + length, temp_marker.size()) != temp_marker)
    return false;
  for (const char c : name.substr(2 + length + temp_marker.size()))
    if (!is_letter_or_digit(c)) return false;
  return true;
}

void remove_leftovers(const os::directory& dir, const char* target, const os::board_handle& board) {
  os::for_each_entry(dir, [&](const char* name) {
    if (is_temp_name(name, target)) os::remove_leftover(dir, name, board);
  });
}

}  // namespace kswitch
