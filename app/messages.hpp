// Everything the tool says besides the report, each text once: the run
// prints these, and the tests hold its output to them.
#pragma once

namespace kswitch::messages {

// The first output of every text run.
inline constexpr char banner[] = "KIRWEL Switch V2.0 for Torvel 7.0\n";

// The usage text after the banner, line by line: the board's own, all that
// /help and /? print.
inline constexpr const char* usage[] = {
    "Switch and KIRWEL.DAT output\n\n",
    "     /fm=<num>   The from menu\n",
    "     /tm=<num>   The target menu\n",
};
// What --help prints after it: every other option.
inline constexpr const char* more_usage[] = {
    "     --json      Print the configuration as one JSON document\n",
    "     --apply <file> [--dry-run]\n",
    "                 Change what an edited document changes (- for standard input);\n",
    "                 with --dry-run say what it would change and save nothing\n",
    "     --version   Print the banner and this tool's version\n",
    "     --help      Print this text (/help and /? print the lines above --json)\n",
};

// What --version prints after the banner: this tool's own version, the
// project's as CMake gives it (KSWITCH_VERSION).
inline constexpr char tool_version[] = "kswitch %s\n";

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
// process id and host; a holder in another PID namespace of this host (in
// a container, or outside the one this run is in) is said to be there.
inline constexpr char lock_file_held[] =
    "%s beside the board is held by process %ld on %s; remove it if that process no longer runs\n";
inline constexpr char lock_file_held_in_other_namespace[] =
    "%s beside the board is held by process %ld of another PID namespace (another container) on %s; "
    "remove it if that process no longer runs there\n";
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

// After cannot_write, on standard error, why else the save was refused,
// each starting with the board's name as it was looked up.
// The user may not write the file, for this reason:
inline constexpr char not_saved_rights[] = "%s may not be written by this user: its permissions do not let it\n";
inline constexpr char not_saved_read_only_mark[] = "%s has the read-only attribute\n";
inline constexpr char not_saved_immutable[] = "%s is marked immutable or append-only\n";
inline constexpr char not_saved_read_only_mount[] = "%s lies on a file system mounted read-only\n";
inline constexpr char not_saved_not_writable[] = "%s may not be written\n";
// No file may be made beside it (the system's reason after the name):
inline constexpr char not_saved_directory_closed[] =
    "%s: this user may not make files in its directory, where its replacement is written: %s\n";
inline constexpr char not_saved_directory_marked[] =
    "%s: its directory is marked append-only or immutable, so no replacement written there could be removed again\n";
// Another program kept it all the wait (its seconds after the name), or
// all the time the rename waits (the same):
inline constexpr char not_saved_held[] = "%s stayed locked or held open by another program all the %lld s wait\n";
inline constexpr char not_saved_held_at_rename[] =
    "%s was held open by another program all the %lld s its replacement waited to take its name\n";
inline constexpr char not_saved_changed[] =
    "%s was changed by another program since it was loaded, which is kept; run the exchange again\n";
// A step of the save failed: the name, the step, and the system's reason
// where it gave one.
inline constexpr char not_saved_step[] = "%s could not be saved: %s failed: %s\n";
inline constexpr char not_saved_step_without_reason[] = "%s could not be saved: %s failed\n";
// The steps, as not_saved_step names them.
inline constexpr char step_turn[] = "taking its turn";
inline constexpr char step_create[] = "making its replacement";
inline constexpr char step_write[] = "writing its replacement";
inline constexpr char step_copy_tail[] = "copying what it holds past the configuration";
inline constexpr char step_carry_identity[] = "giving the replacement its owner, group, permissions and attributes";
inline constexpr char step_flush[] = "putting its replacement on disk";
inline constexpr char step_check[] = "reading it back";
inline constexpr char step_rename[] = "renaming its replacement over it";

// On standard error, once, when an exchange has waited about a second for
// its turn: the board's name, and how many seconds more it waits at most.
inline constexpr char waiting_for_turn[] =
    "%s is in use by another exchange or program: waiting for it, %lld s at most\n";

// ---- A board of another size ------------------------------------------------
// On standard error, after "kswitch: ", in every mode, once the board is
// loaded: a file that is not 86,400 bytes, and what becomes of it.
inline constexpr char board_short[] =
    "kirwel.dat has %llu bytes, not 86400: the rest reads as zeros, and an exchange writes all 86400\n";
inline constexpr char board_long[] =
    "kirwel.dat has %llu bytes, not 86400: the bytes past the first 86400 are kept as they are\n";

// ---- The command line of --json and --apply ------------------------------------
// On standard error, each after "kswitch: ", as in a JSON run. Text runs
// ignore a word they do not know, as the board's own tools do; a run of
// the tool's own interface refuses it, before anything is looked at.
inline constexpr char unknown_option[] = "'%s' is no option of kswitch (kswitch --help lists them)\n";

// ---- --apply -----------------------------------------------------------------
// On standard error, each after "kswitch: ", as in a JSON run.

inline constexpr char apply_alone[] = "--apply goes alone: not with /fm=, /tm= or --json\n";
inline constexpr char apply_needs_document[] = "--apply needs a document: a file name, or - for standard input\n";
inline constexpr char dry_run_needs_apply[] = "--dry-run goes only with --apply\n";
// The last line of a dry run that did its work.
inline constexpr char dry_run_saved_nothing[] = "--dry-run: nothing was saved\n";

// Where the document comes from, as the messages name it, and what can
// keep it from being read, each after that name and ": ".
inline constexpr char standard_input[] = "standard input";
inline constexpr char cannot_read_document[] = "cannot be read: %s\n";
inline constexpr char document_too_large[] = "larger than any document can be (%zu bytes at most)\n";
inline constexpr char document_needs_memory[] = "not enough memory to read it\n";

// A document that carries its source, applied to a board that is not those
// bytes: another board's file, or this one changed since.
inline constexpr char changed_since_printed[] =
    "kirwel.dat is not the file the document was printed from, or has changed since\n";

// After the problems of a document that has more of them than it is long,
// after the document's name and ": ".
inline constexpr char problems_not_said[] = "%zu more problems, not said: those said are as long as the document\n";

// One line on standard output for each field changed (or, with --dry-run,
// that would change): its path, the old value, the new one, both as JSON.
inline constexpr char change[] = "%s: %s -> %s\n";

// What is wrong with a document is said in the words of
// document/problems.hpp, beside each kind of problem.

}  // namespace kswitch::messages
