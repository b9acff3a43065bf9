// Why a call failed on Windows: the thread's last error, and the board's
// read-only attribute or the rights its open was given.

#include "os/errors.hpp"

#include <windows.h>

#include <cstdio>

#include "os/windows/board_slots.hpp"

namespace kswitch::os {

void forget_error() { SetLastError(ERROR_SUCCESS); }

system_error last_error() { return GetLastError(); }

bool is_denied(system_error error) { return error == ERROR_ACCESS_DENIED; }

// The system's message without its line end and full stop, as the other
// reasons are said.
void describe_error(system_error error, char* out, std::size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(error), 0, out, static_cast<DWORD>(size), nullptr);
  std::size_t end = length < size ? length : 0;
  while (end > 0 && (out[end - 1] == '\r' || out[end - 1] == '\n' || out[end - 1] == ' ' || out[end - 1] == '.')) --end;
  out[end] = '\0';
  if (end == 0) std::snprintf(out, size, "error %lu", static_cast<unsigned long>(error));
}

write_barrier why_not_writable(const board_handle& file) {
  const windows::board_slot* const slot = windows::slot_of(file);
  if (slot == nullptr || slot->file == nullptr) return write_barrier::none;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(slot->file, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    return write_barrier::read_only_mark;
  return (slot->access & GENERIC_WRITE) == 0 ? write_barrier::rights : write_barrier::none;
}

}  // namespace kswitch::os
