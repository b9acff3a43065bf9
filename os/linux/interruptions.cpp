// Interruptions on Linux: the signals that end or stop the process from
// outside, held while an exchange has its turn (os/file.hpp).

#include <signal.h>

#include "os/file.hpp"

namespace kswitch::os {

namespace {

// The signals that end or stop the process from outside: a key at the
// terminal, kill, a hung-up line, timers and CPU limits, and the real-time
// signals, all of which end a process by default. Not the ones a fault
// raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), which
// cannot wait, nor those ignored by default (SIGCHLD, SIGWINCH, SIGURG,
// SIGCONT); SIGKILL and SIGSTOP cannot be held.
sigset_t interruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGXCPU,
                        SIGTSTP, SIGTTIN, SIGTTOU})
    sigaddset(&set, sig);
#ifdef SIGPWR
  sigaddset(&set, SIGPWR);
#endif
#ifdef SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

// The mask as it was before the hold.
sigset_t mask_before_hold;

}  // namespace

// A signal's default action ends the process by that signal, which the
// status shows.
void handle_interruptions() {}

void hold_interruptions() {
  const sigset_t held = interruptions();
  ::sigprocmask(SIG_BLOCK, &held, &mask_before_hold);
}

// What came meanwhile arrives now, and does what it would have done: ends
// or stops the run, with its save done or undone.
void release_interruptions() { ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

bool interruption_pending() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  const sigset_t held = interruptions();
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (sigismember(&held, sig) == 1 && sigismember(&pending, sig) == 1) return true;
  return false;
}

}  // namespace kswitch::os
