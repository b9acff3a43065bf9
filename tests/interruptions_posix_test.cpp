// The hold on Linux, in a child process of the test's: a signal another
// process sends while held waits until the release and then does what it
// does (the fault signals too), a fault of the process's own ends it at
// once as without the hold, and a signal the caller ignores stays ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/file.hpp"

namespace kswitch {
namespace {

// Unbuffered, so that what was said before the process ended is there.
void say(std::string_view what) {
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, what.data(), what.size());
}

// As in a plain run: every signal the rows use takes its default action
// (a sanitizer's handler, or what the test's own caller set, left out).
void defaults() {
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGHUP, SIGINT, SIGQUIT, SIGTERM})
    ::signal(sig, SIG_DFL);
}

enum class sender { kill, queue, thread_kill };

// Another process sends sig to this one the way given, and is gone by the
// time this returns: the signal has come by then.
void sent_from_outside(int sig, sender how) {
  const pid_t target = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    int result = 0;
    switch (how) {
      case sender::kill:
        result = ::kill(target, sig);
        break;
      case sender::queue:
        result = ::sigqueue(target, sig, sigval{});
        break;
      case sender::thread_kill:
        result = int(::syscall(SYS_tgkill, target, target, sig));
        break;
    }
    ::_exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) say("not sent ");
}

enum class sent { fault, other };

struct from_outside_row {
  const char* what;
  int sig;
  sender how;
  sent kind;
};

// While held, the signal from outside changes nothing but the answer of
// interruption_pending(); at the release it ends the process. What comes
// after the words said is the ending process's (an emulator's notice).
void held_until_the_release(sent kind) {
  const from_outside_row rows[] = {
      {"SIGSEGV by kill", SIGSEGV, sender::kill, sent::fault},
      {"SIGSEGV by sigqueue", SIGSEGV, sender::queue, sent::fault},
      {"SIGSEGV by tgkill", SIGSEGV, sender::thread_kill, sent::fault},
      {"SIGBUS", SIGBUS, sender::kill, sent::fault},
      {"SIGFPE", SIGFPE, sender::kill, sent::fault},
      {"SIGILL", SIGILL, sender::kill, sent::fault},
      {"SIGTRAP", SIGTRAP, sender::kill, sent::fault},
      {"SIGSYS", SIGSYS, sender::kill, sent::fault},
      {"SIGABRT", SIGABRT, sender::kill, sent::fault},
      {"SIGTERM", SIGTERM, sender::kill, sent::other},
      {"SIGHUP by sigqueue", SIGHUP, sender::queue, sent::other},
  };
  for (const auto& r : rows) {
    if (r.kind != kind) continue;
    SCOPED_TRACE(r.what);
    EXPECT_EXIT(
        {
          defaults();
          os::hold_interruptions();
          sent_from_outside(r.sig, r.how);
          say(os::interruption_pending() ? "held, pending " : "held, not pending ");
          os::release_interruptions();
          say("and not delivered");
          std::_Exit(0);
        },
        ::testing::KilledBySignal(r.sig), "^held, pending ");
  }
}

TEST(InterruptionsDeathTest, ASignalFromOutsideWaitsForTheReleaseThenEndsTheRun) {
  held_until_the_release(sent::other);
}

TEST(InterruptionsDeathTest, AFaultSignalFromOutsideWaitsForTheReleaseThenEndsTheRun) {
#ifdef KSWITCH_UNDER_EMULATOR
  GTEST_SKIP() << "under an emulator the fault signals are the emulator's own to handle";
#endif
  held_until_the_release(sent::fault);
}

// A fault while held, or a signal the process raises itself, ends the run
// at once by that signal, as without the hold.
TEST(InterruptionsDeathTest, AFaultOfItsOwnEndsTheRunAtOnce) {
  struct row {
    const char* what;
    int sig;
    void (*fault)();
  };
  const row rows[] = {
    {"a write to a page that may not be written", SIGSEGV,
     [] {
       void* const page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
     }},
    {"a read past the end of a mapped file", SIGBUS,
     [] {
       const int fd = ::memfd_create("empty", 0);
       void* const page = fd < 0 ? MAP_FAILED : ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
       if (page != MAP_FAILED) static_cast<void>(*static_cast<volatile char*>(page));
     }},
#if defined(__x86_64__) || defined(__i386__)
    // The processor's breakpoint, past which the run would go on.
    {"a breakpoint (int3)", SIGTRAP, [] { __asm__ __volatile__("int3"); }},
#endif
    {"abort()", SIGABRT, [] { std::abort(); }},
    {"raise(SIGFPE)", SIGFPE, [] { ::raise(SIGFPE); }},
    {"raise(SIGILL)", SIGILL, [] { ::raise(SIGILL); }},
    {"raise(SIGTRAP)", SIGTRAP, [] { ::raise(SIGTRAP); }},
    {"raise(SIGSYS)", SIGSYS, [] { ::raise(SIGSYS); }},
    {"kill(getpid(), SIGSEGV)", SIGSEGV, [] { ::kill(::getpid(), SIGSEGV); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EXIT(
        {
          defaults();
          os::hold_interruptions();
          say("held ");
          r.fault();
          say("and survived");
          std::_Exit(0);
        },
        ::testing::KilledBySignal(r.sig), "^held ");
  }
}

// The action the fault signal had before the hold is the one a fault
// reaches: a handler of the caller's still sees it.
TEST(InterruptionsDeathTest, AFaultReachesTheHandlerSetBeforeTheHold) {
  EXPECT_EXIT(
      {
        defaults();
        ::signal(SIGSEGV, [](int) { ::_exit(42); });
        os::hold_interruptions();
        void* const page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

// Ignored before the hold (nohup's SIGHUP; SIGINT and SIGQUIT for a
// background job), a signal is no interruption, and stays ignored after.
void ignored_stays_ignored(int sig) {
  EXPECT_EXIT(
      {
        defaults();
        ::signal(sig, SIG_IGN);
        os::hold_interruptions();
        sent_from_outside(sig, sender::kill);
        say(os::interruption_pending() ? "pending, " : "not pending, ");
        os::release_interruptions();
        sent_from_outside(sig, sender::kill);
        say("released");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^not pending, released$");
}

TEST(InterruptionsDeathTest, AnIgnoredSignalIsNoInterruption) {
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    ignored_stays_ignored(sig);
  }
}

TEST(InterruptionsDeathTest, AnIgnoredFaultSignalIsNoInterruption) {
#ifdef KSWITCH_UNDER_EMULATOR
  GTEST_SKIP() << "under an emulator the fault signals are the emulator's own to handle";
#endif
  ignored_stays_ignored(SIGSEGV);
}

}  // namespace
}  // namespace kswitch
