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

// The reason standard output failed, once known: 0 while it works.
int failure = 0;

int status_of(outcome run) {
  if (run.how == ending::not_saved) return 1;
  // A script reads the status, not the messages: no document is a failure.
  if (run.how == ending::refused && run.printed == form::json) return 1;
  return 0;
}

}  // namespace

messages messages_for(form printed) {
  if (printed == form::json) return {stderr, kswitch::messages::prefix};
  return {stdout, ""};
}

std::FILE* open() {
  if (!os::occupy_standard_descriptors()) failure = EBADF;
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  os::use_stream_unlocked(stdout);
  return stdout;
}

int finish(outcome run) {
  const int run_status = status_of(run);
  const int earlier = os::earlier_write_error();
  errno = 0;
  if (std::fflush(stdout) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  if (failure == 0 && std::ferror(stdout)) failure = earlier;
  // A stream's error stays set after an earlier flush failed, even when the
  // last one went through; its reason is then that earlier one's, which the
  // stream does not keep.
  const bool earlier_failure = failure == 0 && std::ferror(stdout);
  if (failure == 0 && !earlier_failure) return run_status;

  if (run_status != 1 && os::is_broken_pipe(failure)) os::end_by_broken_pipe();
  if (earlier_failure)
    std::fprintf(stderr, "%s%s%s\n", kswitch::messages::prefix, kswitch::messages::output_failed,
                 kswitch::messages::earlier_write_failed);
  else
    std::fprintf(stderr, "%s%s%s\n", kswitch::messages::prefix, kswitch::messages::output_failed,
                 std::strerror(failure));
  return run_status == 1 ? 1 : 2;
}

}  // namespace kswitch::output
