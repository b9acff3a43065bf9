// hold_open r|rw FILE PROGRAM ARGS...: runs PROGRAM while FILE is held open
// here, the way a running board keeps kirwel.dat open: shared for reading
// (r) or for reading and writing (rw), never for deletion. Exits with
// PROGRAM's status; 125 for a wrong call, 126 when FILE cannot be opened.
#include <process.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 4) return 125;
  const DWORD share = argv[1][1] == 'w' ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  HANDLE held = CreateFileA(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 126;
  const auto status = _spawnv(_P_WAIT, argv[3], argv + 3);
  CloseHandle(held);
  return static_cast<int>(status);
}
