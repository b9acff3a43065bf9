#include "trace.hpp"

#include <unistd.h>

#include <fstream>

namespace kswitch::testing {

std::string why_not_traceable() {
  static const std::string why = [] {
    if (emulated()) return std::string("an emulated tool would be traced as its emulator");
    if (::access("/usr/bin/strace", X_OK) != 0) return std::string("no strace (/usr/bin/strace)");
    scratch_dir dir;
    const run_result r =
        run_program("/bin/true", dir.path(), {}, {.prefix = {"/usr/bin/strace", "-qq", "-o", "/dev/null"}});
    if (r.status != 0) return "strace cannot trace here: " + r.err;
    return std::string();
  }();
  return why;
}

traced_run run_traced(const std::filesystem::path& directory, const std::vector<std::string>& args,
                      const std::string& calls) {
  scratch_dir log_dir;
  const auto log = log_dir / "trace";
  traced_run t;
  run_options options{.prefix = {"/usr/bin/strace", "-f", "-qq", "-o", log.string(), "-e", "trace=" + calls}};
  // The leak checker stops the program at its end the way a tracer does,
  // which it cannot under one: it would fail the run.
  if (KSWITCH_SANITIZED) options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  t.result = run_tool(directory, args, options);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // "1234  fsync(3) = 0": the process id first, with -f.
    // strace pads short calls before their result: "fsync(3)     = 0".
    const std::size_t call = line.find_first_not_of("0123456789 ");
    if (call == std::string::npos) continue;
    std::string text = line.substr(call);
    const std::size_t result = text.rfind(" = ");
    if (result != std::string::npos) {
      const std::size_t end = text.find_last_not_of(' ', result);
      text.erase(end + 1, result - end - 1);
    }
    t.calls.push_back(text);
  }
  return t;
}

}  // namespace kswitch::testing
