// Who may use a file on Windows. A replacement is written readable by its
// owner alone, so that nobody else reads a half-written copy or one a
// killed run left behind, and then gets the board's own security.

#include "os/windows/security.hpp"

#include <cstring>

namespace kswitch::os::windows {

namespace {

// The running user, and the owner the system gives what the user makes (an
// administrator's may be the Administrators group).
struct token_users {
  union {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } user;
  union {
    TOKEN_OWNER owner;
    unsigned char bytes[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
  } owner;
};

bool users_of_process(token_users& out) {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenUser, &out.user, sizeof out.user, &size) != 0 &&
                  GetTokenInformation(token, TokenOwner, &out.owner, sizeof out.owner, &size) != 0;
  CloseHandle(token);
  return ok;
}

}  // namespace

bool private_to_user(SECURITY_DESCRIPTOR& out) {
  static token_users users;
  static union {
    ACL header;
    unsigned char bytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  } acl;
  // The user's own entry lets the user remove such a leftover.
  return users_of_process(users) && InitializeAcl(&acl.header, sizeof acl, ACL_REVISION) != 0 &&
         AddAccessAllowedAce(&acl.header, ACL_REVISION, FILE_ALL_ACCESS, users.user.user.User.Sid) != 0 &&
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

namespace {

// The access list of a descriptor; null when it has none at all.
PACL access_list_in(security_buffer& descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (GetSecurityDescriptorDacl(&descriptor, &present, &dacl, &defaulted) == 0 || present == FALSE) return nullptr;
  return dacl;
}

// Entries that let the user in, and none for anybody else; wine shows one
// for the system account on every file, which is no other user.
bool lets_user_alone_in(const ACL& dacl, PSID user) {
  static union {
    SID sid;
    unsigned char bytes[SECURITY_MAX_SID_SIZE];
  } system_account;
  DWORD system_size = sizeof system_account;
  if (CreateWellKnownSid(WinLocalSystemSid, nullptr, &system_account.sid, &system_size) == 0) return false;
  bool lets_user_in = false;
  for (DWORD i = 0; i < dacl.AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(const_cast<PACL>(&dacl), i, &entry) == 0) return false;
    if (static_cast<const ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (EqualSid(who, user) != 0)
      lets_user_in = true;
    else if (EqualSid(who, &system_account.sid) == 0)
      return false;
  }
  return lets_user_in;
}

bool same_list(const ACL& a, const ACL& b) { return a.AclSize == b.AclSize && std::memcmp(&a, &b, a.AclSize) == 0; }

}  // namespace

bool is_leftover_of(HANDLE file, HANDLE board) {
  static token_users users;
  static security_buffer descriptor, board_descriptor;
  DWORD size = 0;
  if (!users_of_process(users) || GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                          &descriptor, sizeof descriptor, &size) == 0)
    return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(&descriptor, &owner, &defaulted) == 0 || owner == nullptr ||
      (EqualSid(owner, users.user.user.User.Sid) == 0 && EqualSid(owner, users.owner.owner.Owner) == 0))
    return false;
  // No list at all lets everybody in.
  const PACL dacl = access_list_in(descriptor);
  if (dacl == nullptr) return false;
  if (lets_user_alone_in(*dacl, users.user.user.User.Sid)) return true;
  const PACL board_dacl =
      board != nullptr && access_list_of(board, board_descriptor) ? access_list_in(board_descriptor) : nullptr;
  return board_dacl != nullptr && same_list(*dacl, *board_dacl);
}

}  // namespace kswitch::os::windows
