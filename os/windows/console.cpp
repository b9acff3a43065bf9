// Ctrl-C and Ctrl-Break on Windows: held while the save runs, as a console
// program can; closing the console, logging off and shutting down cannot be
// put off, since the system ends the process soon after whatever a handler
// does.

#include <windows.h>

#include <atomic>

#include "os/file.hpp"

namespace kswitch::os {

namespace {

// Whether Ctrl-C and Ctrl-Break wait, and whether one came meanwhile. The
// console's events arrive on a thread of their own.
std::atomic<bool> holding{false};
std::atomic<bool> interrupted{false};

// What the system's own handling of Ctrl-C and Ctrl-Break does.
[[noreturn]] void end_as_interrupted() { ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT)); }

BOOL WINAPI hold_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted = true;
  // Released while this event was on its way: nobody else will look.
  if (!holding) end_as_interrupted();
  return TRUE;
}

}  // namespace

void handle_interruptions() {}

void hold_interruptions() {
  interrupted = false;
  holding = true;
  SetConsoleCtrlHandler(hold_event, TRUE);
}

void release_interruptions() {
  holding = false;
  // An event recorded before this point is seen here; one recorded after
  // it sees holding false and ends the process itself.
  if (interrupted) end_as_interrupted();
  SetConsoleCtrlHandler(hold_event, FALSE);
}

}  // namespace kswitch::os
