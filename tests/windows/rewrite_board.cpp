// Another program editing the board's file in place while an exchange saves
// it, the way the board's own setup program or a hex editor does:
//   rewrite_board FILE SOURCE
// waits until the exchange has begun its replacement (a file ".<FILE>.*"
// beside FILE), then writes as many of SOURCE's first bytes as a board's
// image holds over the start of FILE, in place, and closes it. Exit status 0 when it wrote, 2 when no
// replacement appeared within 20 s, 1 on any other failure.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "format/layout.hpp"

namespace {

constexpr DWORD board_size = DWORD(kswitch::config_file_size);
unsigned char contents[board_size];

bool replacement_begun(const wchar_t* pattern) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 1;
  const HANDLE source = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD got = 0;
  if (source == INVALID_HANDLE_VALUE || ReadFile(source, contents, board_size, &got, nullptr) == 0 || got != board_size)
    return 1;
  CloseHandle(source);

  wchar_t pattern[MAX_PATH];
  if (std::swprintf(pattern, MAX_PATH, L".%ls.*", argv[1]) < 0) return 1;
  for (int waited = 0; !replacement_begun(pattern); ++waited) {
    if (waited > 20000) return 2;
    Sleep(1);
  }
  const HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok = WriteFile(file, contents, board_size, &written, nullptr) != 0 && written == board_size;
  return CloseHandle(file) != 0 && ok ? 0 : 1;
}
