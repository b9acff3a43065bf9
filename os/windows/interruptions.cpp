// Ctrl-C and Ctrl-Break on Windows, the tool's for the whole run: from the
// start, one ends the run as the system's own handling does
// (STATUS_CONTROL_C_EXIT), which no caller can take for success; while the
// save runs, it is held, and ends the run so once the save is done or
// undone. Closing the console, logging off and shutting down cannot be put
// off, since the system ends the process soon after whatever a handler
// does. The run's own thread ends the run where it can (at a write, or
// asking for the hold); the event's thread only where it does not.
//
// "From the start" is from the moment the system has loaded the program
// and its libraries, before the C runtime starts and long before main: the
// handler is set by a callback the loader calls then (the image's thread
// local storage callback), since under wine a Ctrl-C that finds no handler
// of the program's ends it with status 0. The thread that delivers a
// Ctrl-C runs only once the loader is done, so none that comes while the
// program loads goes past the handler either.

#include "os/windows/interruptions.hpp"

#include <windows.h>

#include <atomic>

#include "os/file.hpp"

namespace kswitch::os {

namespace {

// Whether Ctrl-C and Ctrl-Break wait, and whether one came meanwhile. The
// console's events arrive on a thread of their own.
std::atomic<bool> holding{false};
std::atomic<bool> interrupted{false};

// Ends the run with the status the system's own handling of Ctrl-C and
// Ctrl-Break gives, which wine does not: under wine a program without a
// handler of its own ends with status 0. At once: an orderly exit from two
// threads at once can wait on the other for good (seen under wine).
// Nothing is left to flush: an interrupted run's output ends where it was.
[[noreturn]] void end_as_interrupted() {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));  // not reached: the process is gone
}

// How long the event's thread leaves a Ctrl-C that is not held to the
// run's own thread, which ends the run at its next write or hold. Under
// wine a process ended from another thread while its own runs wine's
// calls can hang for good (seen: the run's thread ended holding a lock of
// wine's that the ending thread then waited for). Only a run blocked all
// that while (in a write into a full pipe, say) is ended from beside it.
constexpr DWORD left_to_the_run_milliseconds = 250;
constexpr DWORD look_every_milliseconds = 5;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted = true;
  // Held meanwhile, this one is pending, and ends the run at the release.
  for (DWORD waited = 0; waited < left_to_the_run_milliseconds; waited += look_every_milliseconds) {
    if (holding) return TRUE;
    Sleep(look_every_milliseconds);
  }
  if (!holding) end_as_interrupted();
  return TRUE;
}

// Set once, by whichever comes first: the loader's callback or a call.
// Plain atomics, which need no start-up code of the C runtime's.
std::atomic<bool> handled{false};

void NTAPI on_image_loaded(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) handle_interruptions();
}

}  // namespace

// The image's callbacks lie between the C runtime's markers of the
// section; the linker keeps them in name order, and the loader calls them
// before the program's entry point.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK kswitch_on_image_loaded =
    on_image_loaded;

void handle_interruptions() {
  if (!handled.exchange(true)) SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Nothing is cleared here: a Ctrl-C whose event came just before, and saw
// holding already set, is pending now, and ends the run at the release;
// one that came before, and saw it not set, ends the run now.
void hold_interruptions() {
  handle_interruptions();
  windows::end_if_interrupted();
  holding = true;
}

bool interruption_pending() { return holding && interrupted; }

void release_interruptions() {
  holding = false;
  // An event recorded before this point is seen here; one recorded after
  // it sees holding false, and is seen at the run's next write or, failing
  // that, ends the process itself.
  if (interrupted) end_as_interrupted();
}

void windows::end_if_interrupted() {
  if (interrupted && !holding) end_as_interrupted();
}

}  // namespace kswitch::os
