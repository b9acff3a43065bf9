// Reads or sets who may use a file, as text (owner, group and access list),
// or tries what the running user may do with it:
//   file_security get FILE          prints it on standard output
//   file_security set FILE TEXT     sets it
//   file_security open FILE         opens it for reading and writing, shared
//                                   as an exchange shares the board
// Exit status 0 when done, 1 when not.
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr SECURITY_INFORMATION parts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

int get(const wchar_t* path) {
  static unsigned char descriptor[1 << 16];
  DWORD needed = 0;
  wchar_t* text = nullptr;
  if (GetFileSecurityW(path, parts, descriptor, sizeof descriptor, &needed) == 0 ||
      ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, nullptr) == 0)
    return 1;
  std::printf("%ls\n", text);
  LocalFree(text);
  return 0;
}

int set(const wchar_t* path, const wchar_t* text) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr) == 0) return 1;
  const bool ok = SetFileSecurityW(path, DACL_SECURITY_INFORMATION, descriptor) != 0;
  LocalFree(descriptor);
  return ok ? 0 : 1;
}

int open(const wchar_t* path) {
  const HANDLE file =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(file);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"get") == 0) return get(argv[2]);
  if (argc == 4 && std::wcscmp(argv[1], L"set") == 0) return set(argv[2], argv[3]);
  if (argc == 3 && std::wcscmp(argv[1], L"open") == 0) return open(argv[2]);
  return 1;
}
