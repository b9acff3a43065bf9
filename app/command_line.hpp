// What the operator asked for on the command line.
#pragma once

#include <cstdint>

namespace kswitch {

inline constexpr std::int16_t menu_not_given = -1;

struct command_line {
  bool help = false;          // /help, /? or --help: the usage text
  bool every_option = false;  // the help word was --help: the usage text and every other option
  bool version = false;       // --version: the banner and the tool's version
  bool json = false;          // --json: the configuration as one JSON document
  std::int16_t from_menu = menu_not_given;
  std::int16_t target_menu = menu_not_given;
  bool menu_words = false;  // any /fm= or /tm=, -1 or not
  // --apply FILE: the document to apply, or "-" for standard input; an
  // --apply with nothing after it sets apply_without_document instead.
  const char* apply = nullptr;
  bool apply_without_document = false;
  bool dry_run = false;  // --dry-run: everything --apply does but the save
  // The leftmost word that is none of these options, nor the document of an
  // --apply; null when every word is one. Text runs ignore it.
  const char* unknown = nullptr;
};

// Scans argv[argc-1] back to argv[1]; the first help word met ends the scan,
// so it wins over a --version anywhere (and decides which usage text). A repeated /fm= or /tm= is read
// again further left, so the leftmost wins. Every option is a whole argument
// (or, for /fm= and /tm=, its first four characters) matched with A-Z folded.
// --json counts wherever it stands; help words and --version win over it
// in the run. The word after --apply is its document, whatever it says, and
// is no option; of repeated --apply words the leftmost wins, as for /fm=.
command_line scan_arguments(int argc, const char* const* argv);

// The number after "/fm=" or "/tm=": blanks and tabs skipped, one optional
// sign, then decimal digits accumulated in 32 bits with wrap-around; the low
// 16 bits are the result, so "65535" reads as -1 and "65537" as 1. No digits
// read as 0.
std::int16_t read_menu_number(const char* digits);

}  // namespace kswitch
