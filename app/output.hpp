// The tool's standard output: one buffer for everything a run prints, where
// its messages go, and the one place that decides what the run's ending and
// a failed write mean for the exit status.
#pragma once

#include <cstdio>

#include "print/out_buffer.hpp"
#include "print/printer.hpp"

namespace kswitch::output {

// What a run prints: the banner and text report for people, or the JSON
// document alone for scripts (--json).
enum class form { text, json };

// How a run ended.
enum class ending {
  done,       // did what was asked: the report or document, the usage text, the banner
  refused,    // nothing done: a request incomplete or out of range, or no file found
  not_saved,  // an exchange of a file that was found was not saved; the file is untouched
};

struct outcome {
  form printed;
  ending how;
};

// Where a run's messages go, each line after the prefix: into standard
// output's buffer, or (when that is null) to standard error.
struct message_sink {
  out_buffer* standard_output;
  const char* prefix;
};

// A text run's messages go to standard output, among the rest of what it
// prints; a JSON run's to standard error, each line after "kswitch: ", so
// that standard output carries the document alone.
message_sink sink_for(form printed);

// One line of a message, its line end included.
void say(const message_sink& to, const char* line);

// One line of a message with values, formatted as the report's rows are.
template <row_pattern F, class... Values>
void say(const message_sink& to, const Values&... values) {
  if (to.standard_output != nullptr) {
    printer{*to.standard_output}.line<F>(values...);
    return;
  }
  char line[256];
  out_buffer formatted{line, sizeof line};
  printer{formatted}.line<F>(values...);
  std::fputs(to.prefix, stderr);
  std::fwrite(formatted.kept().data(), 1, formatted.kept().size(), stderr);
}

// Sets standard output up for the run and returns its buffer, which holds
// the longest report or document with every message beside it. Called
// before any file is opened: standard descriptors found closed are taken by
// the null device, so no file the run opens (the board's, or the save's
// temporary file) can become standard output. A standard output closed at
// start is an output failure.
out_buffer& open();

// Writes out what the buffer holds now, so that it is not held back while
// the run waits (for the board's lock).
void flush();

// Writes out what is left and ends the run's output. Returns the exit
// status: 1 for an exchange not saved, and for a JSON run that did nothing
// (a script must see that no document came); 0 otherwise, when everything
// was written. When the output failed, 1 stays 1 and anything else becomes
// 2, after one line on standard error that names the reason. A closed pipe
// after a run that saved or changed nothing ends the process by SIGPIPE
// instead, as for any filter, where the platform has one.
int finish(outcome run);

}  // namespace kswitch::output
