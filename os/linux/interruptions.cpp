// Interruptions on Linux: the signals that end or stop the process from
// outside, held while an exchange has its turn (os/file.hpp).
//
// Most wait in the signal mask. The signals of a fault (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) cannot: a fault of the
// process's own must end it at once as it would without the hold, and with
// its signal masked the kernel ends the process past the handler a
// sanitizer has in place, while one the process raises itself (abort(),
// raise()) would wait. They get a handler for the hold instead, which tells
// them apart by the sender: a signal another process sent is kept for the
// release like the others; the process's own (the kernel's for a fault,
// abort()'s, raise()'s) comes again at once, with the action it had before
// the hold. A signal that the caller set to be ignored (nohup's SIGHUP,
// SIGINT and SIGQUIT for a background job) is left as it is, ignored: it
// neither ends a wait nor waits for the release.

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "os/file.hpp"

namespace kswitch::os {

namespace {

// The signals that end or stop the process from outside and can wait in the
// mask: a key at the terminal, kill, a hung-up line, timers and CPU limits,
// and the real-time signals, all of which end a process by default. Not
// those ignored by default (SIGCHLD, SIGWINCH, SIGURG, SIGCONT); SIGKILL
// and SIGSTOP cannot be held.
sigset_t masked_interruptions() {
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

// The signals a fault raises, which another process can send as well.
constexpr std::array fault_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
constexpr std::size_t faults = fault_signals.size();

// The hold, set up by hold_interruptions and undone by release.
struct hold {
  bool on;                                      // between hold_interruptions and the release
  sigset_t masked;                              // held in the mask: the ones not ignored
  sigset_t mask_before;                         // the mask as it was
  std::array<struct sigaction, faults> before;  // each fault signal's action as it was
  std::array<bool, faults> caught;              // whether the hold's handler is in place
};
hold held{};

// Which fault signals came from another process while held; set by the
// handler.
static_assert(std::atomic<bool>::is_always_lock_free);
std::array<std::atomic<bool>, faults> sent{};

// Ignored, a signal is dropped as it comes; masked, it would stay pending
// all the same, and end a wait.
bool ignored(int sig) {
  struct sigaction now {};
  return ::sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN;
}

// kill, sigqueue and tgkill name their sender; the kernel's signals of a
// fault do not (a positive si_code says why the fault came).
bool from_another_process(const siginfo_t& info) {
  const bool sent_by_a_process = info.si_code == SI_USER || info.si_code == SI_QUEUE || info.si_code == SI_TKILL;
  return sent_by_a_process && info.si_pid != ::getpid();
}

// Whether the fault comes again by itself once its handler returns: the
// instruction that made it runs again. Not a breakpoint's (the run goes on
// past it), a refused system call's, an error of the memory that the
// system only reports, or a signal sent.
bool faults_again(int sig, const siginfo_t& info) {
  if (info.si_code <= 0) return false;
  switch (sig) {
    case SIGSEGV:
    case SIGFPE:
    case SIGILL:
      return true;
    case SIGBUS:
      return info.si_code != BUS_MCEERR_AO;
    default:
      return false;
  }
}

void on_fault_signal(int sig, siginfo_t* info, void*) {
  std::size_t at = 0;
  while (at + 1 < faults && fault_signals[at] != sig) ++at;
  if (from_another_process(*info)) {
    sent[at] = true;
    return;
  }
  // The process's own: its action before the hold comes back (the
  // default, which ends the process by this signal, or a sanitizer's
  // handler), and the signal comes again as soon as this returns: a fault
  // by itself, with all the kernel says of it; anything else sent again.
  const int saved_errno = errno;
  ::sigaction(sig, &held.before[at], nullptr);
  if (!faults_again(sig, *info)) ::raise(sig);
  errno = saved_errno;
}

}  // namespace

// A signal's default action ends the process by that signal, which the
// status shows.
void handle_interruptions() {}

void hold_interruptions() {
  if (held.on) return;
  held.on = true;
  sigemptyset(&held.masked);
  const sigset_t masked = masked_interruptions();
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (sigismember(&masked, sig) == 1 && !ignored(sig)) sigaddset(&held.masked, sig);
  for (std::size_t at = 0; at < faults; ++at) {
    sent[at] = false;
    held.caught[at] = false;
    const int sig = fault_signals[at];
    if (ignored(sig)) continue;
    struct sigaction hold_action {};
    hold_action.sa_sigaction = on_fault_signal;
    hold_action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&hold_action.sa_mask);
    held.caught[at] = ::sigaction(sig, &hold_action, &held.before[at]) == 0;
  }
  ::sigprocmask(SIG_BLOCK, &held.masked, &held.mask_before);
}

// What came meanwhile arrives now, and does what it would have done: ends
// or stops the run, with its save done or undone. A fault signal sent
// meanwhile is sent again once its action is back.
void release_interruptions() {
  if (!held.on) return;
  held.on = false;
  ::sigprocmask(SIG_SETMASK, &held.mask_before, nullptr);
  for (std::size_t at = 0; at < faults; ++at) {
    if (!held.caught[at]) continue;
    ::sigaction(fault_signals[at], &held.before[at], nullptr);
    held.caught[at] = false;
    if (sent[at].exchange(false)) ::raise(fault_signals[at]);
  }
}

bool interruption_pending() {
  if (!held.on) return false;
  for (const auto& came : sent)
    if (came) return true;
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (sigismember(&held.masked, sig) == 1 && sigismember(&pending, sig) == 1) return true;
  return false;
}

}  // namespace kswitch::os
