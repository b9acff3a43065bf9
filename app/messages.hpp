// Everything the tool says besides the report, each text once: the run
// prints these, and the tests hold its output to them.
#pragma once

namespace kswitch::messages {

// The first output of every text run, and all that --version prints.
inline constexpr char banner[] = "KIRWEL Switch V2.0 for Torvel 7.0\n";

// The usage text after the banner, line by line.
inline constexpr const char* usage[] = {
    "Switch and KIRWEL.DAT output\n\n",
    "     /fm=<num>   The from menu\n",
    "     /tm=<num>   The target menu\n",
};

// One menu number without the other; each refusal of the request ends with
// try_help.
inline constexpr char missing_option[] = "Missing option!\n";
inline constexpr char out_of_range[] = "Menu number out of range (0-5)!\n";
inline constexpr char try_help[] = "try /help\n";

inline constexpr char cannot_find[] = "Cannot find kirwel.dat\n";
// After cannot_find, where the name is a link that the lookup never follows
// on this system (Windows).
inline constexpr char link_not_followed[] = "kirwel.dat is a link, which is not followed here\n";
inline constexpr char cannot_write[] = "Cannot write kirwel.dat\n";

// Printed once an exchange is saved: the target menu first, then the from menu.
inline constexpr char switching[] = "Switching %d with %d\n";

// A JSON run's messages go to standard error, each line after this, and
// so does the one line of a run whose output failed.
inline constexpr char prefix[] = "kswitch: ";
inline constexpr char output_failed[] = "cannot write standard output: ";

// After cannot_write, on standard error, when another run's lock file
// beside the board kept the exchange out (where the file system locks
// nothing): the lock file's name, then (when it can be read) the holder's
// process id and host.
inline constexpr char lock_file_held[] =
    "%s beside the board is held by process %ld on %s; remove it if that process no longer runs\n";
inline constexpr char lock_file_unreadable[] =
    "%s beside the board names no holder it can read; remove it if no exchange is running\n";

// After cannot_write, on standard error, where the lock that every
// exchange takes lives on a file of its own beside the board (Windows) and
// that file kept the exchange out: its name, and why.
inline constexpr char turn_file_locked[] = "%s beside the board stayed locked by another exchange\n";
inline constexpr char turn_file_shut[] =
    "%s beside the board could not be opened: another program holds it, or this user may not open it\n";
inline constexpr char turn_file_unusable[] =
    "%s beside the board is a link, a directory, a device or a socket, which no exchange uses; remove it\n";

// ---- --apply -----------------------------------------------------------------
// On standard error, each after "kswitch: ", as in a JSON run.

inline constexpr char apply_alone[] = "--apply goes alone: not with /fm=, /tm= or --json\n";
inline constexpr char apply_needs_document[] = "--apply needs a document: a file name, or - for standard input\n";
inline constexpr char dry_run_needs_apply[] = "--dry-run goes only with --apply\n";

// Where the document comes from, as the messages name it, and what can
// keep it from being read, each after that name and ": ".
inline constexpr char standard_input[] = "standard input";
inline constexpr char cannot_read_document[] = "cannot be read: %s\n";
inline constexpr char document_too_large[] = "larger than any document can be (%zu bytes at most)\n";
inline constexpr char document_needs_memory[] = "not enough memory to read it\n";

// A document that carries its source, applied to a board that is no longer
// those bytes.
inline constexpr char changed_since_printed[] = "kirwel.dat changed since the document was printed\n";

// One line on standard output for each field changed (or, with --dry-run,
// that would change): its path, the old value, the new one, both as JSON.
inline constexpr char change[] = "%s: %s -> %s\n";

// What is wrong with a document, each after the path of the member it is
// about (the document's name for the document as a whole) and ": ".
inline constexpr char problem_not_json[] = "line %lld, column %lld: not JSON: %s\n";
inline constexpr char problem_too_deep[] = "nested deeper than any document is\n";
inline constexpr char problem_too_many_values[] = "holds more values than any document does\n";
inline constexpr char problem_not_a_document[] = "%s, where a document is an object\n";
inline constexpr char problem_unknown_member[] = "no such member; the members here are %s\n";
inline constexpr char problem_given_twice[] = "given twice\n";
inline constexpr char problem_wrong_type[] = "%s, where %s belongs\n";
inline constexpr char problem_not_whole[] = "%s is not a whole number\n";
inline constexpr char problem_out_of_range[] = "%s is outside %lld to %lld\n";
inline constexpr char problem_too_long[] = "%lld bytes, the field holds %lld\n";
inline constexpr char problem_no_room_for_nul[] = "%lld bytes, the field holds %lld and the NUL that ends them\n";
inline constexpr char problem_no_byte[] = "'%s' (U+%04llX) has no code page 437 byte\n";
inline constexpr char problem_nul_in_text[] = "a NUL (code 0) cannot be stored inside a text\n";
inline constexpr char problem_wrong_length[] = "an array of %lld, where the board has %lld\n";
inline constexpr char problem_wrong_number[] = "%s, where this item is number %lld\n";
inline constexpr char problem_wrong_format[] = "%s, where this tool's documents say kirwel.dat\n";
inline constexpr char problem_wrong_version[] =
    "%s, where this tool reads version %d (print the board again with --json)\n";
inline constexpr char problem_missing[] = "missing\n";
inline constexpr char problem_not_a_digest[] = "not a SHA-256: 64 hexadecimal digits in lower case\n";

}  // namespace kswitch::messages
