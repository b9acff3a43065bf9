// Reads or sets who may use a file, as text (owner, group and access list):
//   file_security get FILE          prints it on standard output
//   file_security set FILE TEXT     sets it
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"get") == 0) return get(argv[2]);
  if (argc == 4 && std::wcscmp(argv[1], L"set") == 0) return set(argv[2], argv[3]);
  return 1;
}
