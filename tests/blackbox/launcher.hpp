// The command words that start a program built here. Natively there are none.
// A cross build runs its tests under an emulator that cannot start another
// program of the target by itself, so the emulator's own command comes first.
#pragma once

#include <vector>

namespace kswitch::testing {

inline const std::vector<const char*> launcher = {
#ifdef KSWITCH_LAUNCHER
    KSWITCH_LAUNCHER
#endif
};

}  // namespace kswitch::testing
