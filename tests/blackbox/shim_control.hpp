// The test's side of the fault shim (fault_shim.cpp): the environment that
// preloads it into the tool, and the handshake with a call it holds. POSIX
// only; a cross build's tool runs under an emulator, which would load the
// library itself.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch::testing {

// The environment that preloads the shim, with its settings (NAME=1 words
// of fault_shim.cpp) and whatever a sanitized tool needs to accept it.
std::vector<std::string> shim_environment(const std::vector<std::string>& settings);

#define SKIP_UNLESS_SHIM_LOADS() \
  if (::kswitch::testing::emulated()) GTEST_SKIP() << "an emulated tool cannot have a library preloaded"

// One call of the tool held by the shim until release(), such as "fsync"
// (the replacement's flush, with the board loaded and locked) or "open"
// (the board's open, right after the lookup).
class held_call {
 public:
  explicit held_call(std::string call);
  held_call(const held_call&) = delete;
  held_call& operator=(const held_call&) = delete;
  ~held_call() { release(); }

  // The shim's settings for this hold, for shim_environment.
  std::vector<std::string> settings() const;
  // Whether the tool reached the call within the limit.
  bool wait_until_held(std::chrono::seconds limit = std::chrono::seconds(30)) const;
  // Whether the tool is at the call now (held and not let go).
  bool held() const;
  void release();

 private:
  std::string call_;
  scratch_dir handshake_;
};

}  // namespace kswitch::testing
