// Who may use a file on Windows. A replacement is written readable by its
// owner alone, so that nobody else reads a half-written copy or one a
// killed run left behind, and then gets the board's own security.

#include "os/windows/security.hpp"

#include <cstring>

namespace kswitch::os::windows {

bool private_to_user(SECURITY_DESCRIPTOR& out) {
  static union {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } token_user;
  static union {
    ACL header;
    unsigned char bytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  } acl;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
  DWORD size = 0;
  const bool have_user = GetTokenInformation(token, TokenUser, &token_user, sizeof token_user, &size) != 0;
  CloseHandle(token);
  // The user's own entry lets the user remove such a leftover.
  return have_user && InitializeAcl(&acl.header, sizeof acl, ACL_REVISION) != 0 &&
         AddAccessAllowedAce(&acl.header, ACL_REVISION, FILE_ALL_ACCESS, token_user.user.User.Sid) != 0 &&
         InitializeSecurityDescriptor(&out, SECURITY_DESCRIPTOR_REVISION) != 0 &&
         SetSecurityDescriptorDacl(&out, TRUE, &acl.header, FALSE) != 0 &&
         SetSecurityDescriptorControl(&out, SE_DACL_PROTECTED, SE_DACL_PROTECTED) != 0;
}

bool access_list_of(HANDLE file, security_buffer& out) {
  DWORD size = 0;
  return GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, &out, sizeof out, &size) != 0;
}

bool carry_security(HANDLE from, HANDLE to) {
  // Its access list, and its owner and group where this user may set them
  // (only a privileged one may give a file away). Set only when the
  // replacement does not show the same already: wine keeps a file's
  // security as its host permission bits and maps a descriptor set on it to
  // bits more open than the ones it came from (the system account's entry
  // opens the file to the host group), so a board that is its owner's
  // alone, as the private replacement is, is left as wine made that one.
  static security_buffer descriptor, replacement;
  constexpr SECURITY_INFORMATION access = DACL_SECURITY_INFORMATION;
  constexpr SECURITY_INFORMATION owners = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
  DWORD size = 0;
  DWORD replacement_size = 0;
  if (GetKernelObjectSecurity(from, access | owners, &descriptor, sizeof descriptor, &size) == 0) return false;
  if (GetKernelObjectSecurity(to, access | owners, &replacement, sizeof replacement, &replacement_size) != 0 &&
      GetSecurityDescriptorLength(&descriptor) == GetSecurityDescriptorLength(&replacement) &&
      std::memcmp(&descriptor, &replacement, GetSecurityDescriptorLength(&descriptor)) == 0)
    return true;
  if (SetKernelObjectSecurity(to, access | owners, &descriptor) != 0) return true;
  return SetKernelObjectSecurity(to, access, &descriptor) != 0;
}

}  // namespace kswitch::os::windows
