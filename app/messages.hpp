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
    "%s beside the board is a link, a directory or a device, which no exchange uses; remove it\n";

}  // namespace kswitch::messages
