// The one way a run waits for another run or program: it tries again and
// again until it has what it waits for, the deadline passes or an
// interruption comes. Tried rather than waited for, so that the deadline
// needs no timer or signal, and the same on every system.
#pragma once

#include <chrono>
#include <thread>

#include "os/file.hpp"

namespace kswitch::os {

// How often a wait tries again: soon enough that a turn let go passes on
// at once, seldom enough to cost nothing while it waits.
inline constexpr auto poll_interval = std::chrono::milliseconds(20);

enum class attempt { over, again };
enum class poll_end {
  over,         // an attempt said so: it has what it waited for, or gave up for good
  interrupted,  // a held interruption came (interruption_pending)
  timed_out,    // the deadline passed
};

// Calls try_once() until it returns attempt::over, asking between tries
// whether an interruption came and whether the deadline has passed, in
// that order. A wait for the turn tells waiting before each pause.
template <class Try>
poll_end poll_until(std::chrono::steady_clock::time_point deadline, turn_waiting* waiting, Try&& try_once) {
  for (;;) {
    if (try_once() == attempt::over) return poll_end::over;
    if (interruption_pending()) return poll_end::interrupted;
    if (std::chrono::steady_clock::now() >= deadline) return poll_end::timed_out;
    if (waiting != nullptr) waiting->pausing(deadline);
    std::this_thread::sleep_for(poll_interval);
  }
}
template <class Try>
poll_end poll_until(std::chrono::steady_clock::time_point deadline, Try&& try_once) {
  return poll_until(deadline, nullptr, try_once);
}

}  // namespace kswitch::os
