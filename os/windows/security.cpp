// Who may use a file on Windows. A replacement is written readable by its
// owner alone, so that nobody else reads a half-written copy or one a
// killed run left behind, and then gets the board's own security, with an
// entry for the user who saved it where the board's list gave that user
// no right it had all the same (wine: the host's group bits).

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

namespace {

// What the user who saves had of the board: its open for the exchange asks
// no more.
constexpr DWORD saver_rights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;

// Whether the descriptor (with owner, group and access list) lets the
// running user write the file, as the system decides it; true where that
// cannot be asked, so that the list then stays as it is.
bool lets_user_write(security_buffer& descriptor) {
  HANDLE process_token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process_token) == 0) return true;
  HANDLE token = nullptr;
  const bool duplicated = DuplicateToken(process_token, SecurityImpersonation, &token) != 0;
  CloseHandle(process_token);
  if (!duplicated) return true;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  PRIVILEGE_SET privileges;
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  const bool asked = AccessCheck(&descriptor, token, FILE_GENERIC_WRITE, &mapping, &privileges, &privileges_size,
                                 &granted, &allowed) != 0;
  CloseHandle(token);
  return !asked || allowed != FALSE;
}

// The list with an entry for user among its own: after the entries set on
// the file itself, before those it inherited, as the system orders them.
bool with_entry_for(const ACL& list, PSID user, ACL& out, DWORD capacity) {
  ACL_SIZE_INFORMATION size{};
  if (GetAclInformation(const_cast<PACL>(&list), &size, sizeof size, AclSizeInformation) == 0) return false;
  const DWORD entry = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
  const DWORD needed = size.AclBytesInUse + entry;
  const DWORD revision = list.AclRevision > ACL_REVISION ? list.AclRevision : ACL_REVISION;
  if (needed > capacity || needed > 0xFFFF || InitializeAcl(&out, needed, revision) == 0) return false;
  bool added = false;
  for (DWORD i = 0; i < list.AceCount; ++i) {
    void* ace = nullptr;
    if (GetAce(const_cast<PACL>(&list), i, &ace) == 0) return false;
    const ACE_HEADER& header = *static_cast<const ACE_HEADER*>(ace);
    if (!added && (header.AceFlags & INHERITED_ACE) != 0) {
      if (AddAccessAllowedAce(&out, ACL_REVISION, saver_rights, user) == 0) return false;
      added = true;
    }
    if (AddAce(&out, revision, MAXDWORD, ace, header.AceSize) == 0) return false;
  }
  return added || AddAccessAllowedAce(&out, ACL_REVISION, saver_rights, user) != 0;
}

// The board's descriptor with the parts asked (its access list among
// them), the list as access_list_of says.
bool board_descriptor(HANDLE board, SECURITY_INFORMATION parts, security_buffer& out) {
  static security_buffer whole;
  static token_users users;
  static union {
    ACL header;
    unsigned char bytes[0x10000];
  } list;
  DWORD size = 0;
  const auto as_read = [&] { return GetKernelObjectSecurity(board, parts, &out, sizeof out, &size) != 0; };
  // Owner and group too, which the system's own check needs.
  constexpr SECURITY_INFORMATION everything =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (GetKernelObjectSecurity(board, everything, &whole, sizeof whole, &size) == 0 || lets_user_write(whole))
    return as_read();
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (GetSecurityDescriptorDacl(&whole, &present, &dacl, &defaulted) == 0 || present == FALSE || dacl == nullptr ||
      !users_of_process(users) || !with_entry_for(*dacl, users.user.user.User.Sid, list.header, sizeof list))
    return as_read();
  SECURITY_DESCRIPTOR made;
  PSID owner = nullptr;
  PSID group = nullptr;
  BOOL owner_defaulted = FALSE;
  BOOL group_defaulted = FALSE;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // Whether the list inherits from the directory, as the board's does.
  constexpr SECURITY_DESCRIPTOR_CONTROL kept = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
  const bool built =
      InitializeSecurityDescriptor(&made, SECURITY_DESCRIPTOR_REVISION) != 0 &&
      GetSecurityDescriptorOwner(&whole, &owner, &owner_defaulted) != 0 &&
      GetSecurityDescriptorGroup(&whole, &group, &group_defaulted) != 0 &&
      GetSecurityDescriptorControl(&whole, &control, &revision) != 0 &&
      ((parts & OWNER_SECURITY_INFORMATION) == 0 || SetSecurityDescriptorOwner(&made, owner, owner_defaulted) != 0) &&
      ((parts & GROUP_SECURITY_INFORMATION) == 0 || SetSecurityDescriptorGroup(&made, group, group_defaulted) != 0) &&
      SetSecurityDescriptorDacl(&made, TRUE, &list.header, FALSE) != 0 &&
      SetSecurityDescriptorControl(&made, kept, control & kept) != 0;
  size = sizeof out;
  return (built && MakeSelfRelativeSD(&made, &out, &size) != 0) || as_read();
}

}  // namespace

bool access_list_of(HANDLE board, security_buffer& out) {
  return board_descriptor(board, DACL_SECURITY_INFORMATION, out);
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
  DWORD replacement_size = 0;
  if (!board_descriptor(from, access | owners, descriptor)) return false;
  if (GetKernelObjectSecurity(to, access | owners, &replacement, sizeof replacement, &replacement_size) != 0 &&
      GetSecurityDescriptorLength(&descriptor) == GetSecurityDescriptorLength(&replacement) &&
      std::memcmp(&descriptor, &replacement, GetSecurityDescriptorLength(&descriptor)) == 0)
    return true;
  // The list first and alone: wine maps it to host bits by the owner the
  // same call names, and takes a descriptor that names an owner it cannot
  // give the file for done, mapping the board's owner's entry to the bits
  // of the replacement's owner (the saver's entry then counts for nothing).
  if (SetKernelObjectSecurity(to, access, &descriptor) == 0) return false;
  static_cast<void>(SetKernelObjectSecurity(to, owners, &descriptor));
  return true;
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
