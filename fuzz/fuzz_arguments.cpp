// Any argument vector: the input's bytes split at each NUL into words, the
// first being the program's name. The scan must read /fm= and /tm= numbers
// as the reference below does, let the leftmost of a repeated option win,
// give help for /help, /? or --help in any case of A-Z anywhere after the
// name, and see a --version (which a help word overrules), a --json and a
// --dry-run anywhere too; the word after an --apply is its document and no
// option, and the leftmost --apply wins. Every option is listed only for
// --help, when it is the help word met first from the right; the leftmost
// word that is none of these (nor a document) is the one a run of --json
// or --apply refuses.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "fuzz_support.hpp"

namespace {

// The command line's rules written a second time, plainly and on their own,
// so that the scanner is held against something it does not share code with.

// True when word begins with name (lower case), letters matching in either
// case of A-Z and everything else exactly.
bool begins_with_option(std::string_view word, std::string_view name) {
  if (word.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char want = name[i];
    const bool letter = want >= 'a' && want <= 'z';
    if (word[i] != want && !(letter && word[i] == char(want - 'a' + 'A'))) return false;
  }
  return true;
}

bool is_word(std::string_view word, std::string_view name) {
  return word.size() == name.size() && begins_with_option(word, name);
}

bool is_help(std::string_view word) { return is_word(word, "/help") || is_word(word, "/?") || is_word(word, "--help"); }

// Blanks and tabs, one sign, decimal digits; the value taken modulo 2^32,
// then its low 16 bits as a signed number.
int reference_number(std::string_view s) {
  constexpr unsigned long long two_32 = 1ULL << 32;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned long long value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) value = (value * 10 + unsigned(s[i] - '0')) % two_32;
  if (negative) value = (two_32 - value) % two_32;
  const long low = long(value % 65536);
  return low >= 32768 ? int(low - 65536) : int(low);
}

// Which words are the documents of an --apply, read left to right: each
// --apply that is no document itself takes the word after it.
std::vector<bool> documents(const std::vector<std::string>& words) {
  std::vector<bool> document(words.size(), false);
  for (std::size_t i = 1; i + 1 < words.size(); ++i)
    if (!document[i] && is_word(words[i], "--apply")) document[i + 1] = true;
  return document;
}

// The leftmost word after the name that begins with the option; -1 when none does.
int reference_option(const std::vector<std::string>& words, const std::vector<bool>& document, std::string_view name) {
  for (std::size_t i = 1; i < words.size(); ++i)
    if (!document[i] && begins_with_option(words[i], name))
      return reference_number(std::string_view(words[i]).substr(name.size()));
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kswitch::fuzz::check;
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back() += char(data[i]);
  }

  // Each word in an allocation of exactly its length and NUL, and the vector
  // ends with a null pointer as a real one does, so a read past either is a
  // heap overflow.
  const std::size_t argc = words.size();
  std::vector<std::unique_ptr<char[]>> storage;
  const auto argv = std::make_unique<const char*[]>(argc + 1);
  for (std::size_t i = 0; i < argc; ++i) {
    storage.push_back(std::make_unique<char[]>(words[i].size() + 1));
    words[i].copy(storage.back().get(), words[i].size());
    argv[i] = storage.back().get();
  }
  argv[argc] = nullptr;

  const kswitch::command_line got = kswitch::scan_arguments(int(argc), argv.get());

  const std::vector<bool> document = documents(words);
  const auto anywhere = [&](std::string_view name) {
    bool seen = false;
    for (std::size_t i = 1; i < argc; ++i) seen = seen || (!document[i] && is_word(words[i], name));
    return seen;
  };
  bool help = false;
  for (std::size_t i = 1; i < argc; ++i) help = help || (!document[i] && is_help(words[i]));
  check(got.help == help, help ? "a help word was not taken" : "help was given without a help word");
  if (help) {
    std::size_t rightmost = argc;
    while (--rightmost > 0 && (document[rightmost] || !is_help(words[rightmost]))) {
    }
    check(got.every_option == is_word(words[rightmost], "--help"),
          "every option listed for another help word than --help, or not for --help");
    return 0;  // the menu numbers, --version and words not known do not matter then
  }
  const char* unknown = nullptr;
  for (std::size_t i = argc; i-- > 1;) {
    const std::string_view w = words[i];
    const bool option = document[i] || begins_with_option(w, "/fm=") || begins_with_option(w, "/tm=") ||
                        is_word(w, "--apply") || is_word(w, "--dry-run") || is_word(w, "--version") ||
                        is_word(w, "--json");
    if (!option) unknown = argv[i];
  }
  check(got.unknown == unknown, "the leftmost word that is no option is not the one named");
  const bool version = anywhere("--version");
  check(got.version == version, version ? "a --version was not taken" : "--version was seen where there is none");
  const bool json = anywhere("--json");
  check(got.json == json, json ? "a --json was not taken" : "--json was seen where there is none");
  const bool dry_run = anywhere("--dry-run");
  check(got.dry_run == dry_run, dry_run ? "a --dry-run was not taken" : "--dry-run was seen where there is none");
  check(got.from_menu == reference_option(words, document, "/fm="), "the /fm= number differs from the reference");
  check(got.target_menu == reference_option(words, document, "/tm="), "the /tm= number differs from the reference");
  // The leftmost --apply that is no document, and the word after it.
  std::size_t apply = 0;
  for (std::size_t i = argc; i-- > 1;)
    if (!document[i] && is_word(words[i], "--apply")) apply = i;
  if (apply == 0)
    check(got.apply == nullptr && !got.apply_without_document, "an --apply was seen where there is none");
  else if (apply + 1 == argc)
    check(got.apply == nullptr && got.apply_without_document, "an --apply at the end was given a document");
  else
    check(got.apply == argv[apply + 1], "--apply took another document than the word after the leftmost --apply");
  return 0;
}
