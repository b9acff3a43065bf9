#include "output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "document/json_document.hpp"
#include "messages.hpp"
#include "os/output.hpp"
#include "report/report.hpp"

namespace kswitch::output {

namespace {

// Room for the longest report and every message a run prints with it, or
// for the longest JSON document (whose messages go to standard error), so
// that either leaves in one write, formatted straight into this buffer.
// Static: the run needs no heap, and so nothing after a save can fail for
// want of memory.
char buffer[std::max(report_size_limit, json_document_size_limit) + 4096];
out_buffer standard_output{buffer, sizeof buffer};

// The reason standard output first failed: 0 while it works.
int failure = 0;

int status_of(outcome run) {
  if (run.how == ending::not_saved) return 1;
  // A script reads the status, not the messages: no document is a failure.
  if (run.how == ending::refused && run.printed == form::json) return 1;
  return 0;
}

}  // namespace

message_sink sink_for(form printed) {
  if (printed == form::json) return {nullptr, kswitch::messages::prefix};
  return {&standard_output, ""};
}

void say(const message_sink& to, const char* line) {
  if (to.standard_output != nullptr) {
    to.standard_output->append(line);
  } else {
    std::fputs(to.prefix, stderr);
    std::fputs(line, stderr);
  }
}

out_buffer& open() {
  if (!os::occupy_standard_descriptors()) failure = EBADF;
  return standard_output;
}

void flush() {
  const std::string_view held = standard_output.kept();
  // Each write is tried, even after one failed: a failure that passes
  // loses only its own bytes. The first reason is the one reported.
  const int error = held.empty() ? 0 : os::write_standard_output(held.data(), held.size());
  if (failure == 0) failure = error != 0 ? error : standard_output.all_kept() ? 0 : ENOBUFS;
  standard_output.clear();
}

int finish(outcome run) {
  const int run_status = status_of(run);
  flush();
  if (failure == 0) return run_status;

  if (run_status != 1 && os::is_broken_pipe(failure)) os::end_by_broken_pipe();
  std::fprintf(stderr, "%s%s%s\n", kswitch::messages::prefix, kswitch::messages::output_failed, std::strerror(failure));
  return run_status == 1 ? 1 : 2;
}

}  // namespace kswitch::output
