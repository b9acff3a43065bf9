#include "shim_control.hpp"

#include <thread>

namespace kswitch::testing {

std::vector<std::string> shim_environment(const std::vector<std::string>& settings) {
  std::vector<std::string> env = {"LD_PRELOAD=" KSWITCH_FAULT_SHIM};
  // A sanitized tool wants its runtime first among the loaded libraries;
  // the shim only passes calls on, so the order does not matter here.
  if (KSWITCH_SANITIZED) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

held_call::held_call(std::string call) : call_(std::move(call)) {}

std::vector<std::string> held_call::settings() const {
  return {"KSWITCH_SHIM_HOLD=" + call_, "KSWITCH_SHIM_HANDSHAKE=" + handshake_.path().string()};
}

bool held_call::wait_until_held(std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(handshake_ / "held")) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool held_call::held() const {
  return std::filesystem::exists(handshake_ / "held") && !std::filesystem::exists(handshake_ / "go");
}

void held_call::release() {
  if (!std::filesystem::exists(handshake_ / "go")) write_bytes(handshake_ / "go", {});
}

}  // namespace kswitch::testing
