// The Windows file calls on their own (os/windows/) and what the save asks of
// Windows where wine cannot show it: the leftovers an exchange removes, the
// attributes a replacement gets, the rename through the replacement's own
// handle and its flush, an encrypted board, file ids wider than 64 bits.
// What wine does not do (keep a session's locks on a file server, encrypt,
// give ReFS's ids) is seen through the calls the code makes: this program's
// own import table is pointed at recorders, which the board's code, linked
// into it, calls in the system's place.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "board/board_file.hpp"
#include "board/temp_names.hpp"
#include "os/file.hpp"
#include "os/windows/attributes.hpp"
#include "os/windows/security.hpp"
#include "support.hpp"

namespace kswitch {
namespace {

using testing::bytes;

TEST(OsWindowsFile, AttributesKeepTheOperatorsMarksAndSetArchive) {
  struct attributes_case {
    DWORD old_attributes;
    DWORD replacement;
  };
  const attributes_case cases[] = {
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE},
      // The file system's own attributes are not set this way.
      {FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE,
       FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ENCRYPTED, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::windows::replacement_attributes(c.old_attributes), c.replacement)
        << std::hex << "from 0x" << c.old_attributes;
}

struct open_directory {
  os::directory dir;
  explicit open_directory(const testing::scratch_dir& scratch) {
    const std::u8string path = scratch.path().u8string();
    EXPECT_TRUE(os::open_directory(reinterpret_cast<const char*>(path.c_str()), dir));
  }
  ~open_directory() { os::close_directory(dir); }
};

// The sweep takes what a killed run left: a file of the pattern, in any
// case of the board's name (the file system ignores case), still private to
// the running user as the save made it. A file of the pattern that anybody
// else may open, with rights unlike the board's, is not one a run left, and
// stays. (A leftover that had taken the board's rights would go too; under
// wine, which keeps rights as permission bits and maps them anew on every
// change, no file shows the board's rights but the board.)
TEST(OsWindowsFile, SweepRemovesOnlyTheUsersPrivateLeftovers) {
  testing::scratch_dir dir;
  open_directory open(dir);
  const auto make_private = [&](const char* name) {
    os::temp_handle temp;
    ASSERT_EQ(os::create_private(open.dir, name, temp), os::create_result::created) << name;
    EXPECT_TRUE(os::write_all(temp, "abc", 3));
    EXPECT_TRUE(os::close_temp(temp));
  };
  // A board that only its owner may open.
  make_private("KIRWEL.DAT");
  for (const char* name : {".KIRWEL.DAT.kswitch-Zz09aA", ".Kirwel.Dat.kswitch-abc123", ".kirwel.dat.kswitch-9gqpeq"})
    make_private(name);
  // Made as any program makes a file, with what the directory gives it.
  const std::vector<std::string> kept = {".kirwel.dat.kswitch-copy01", ".KIRWEL.DAT.kswitch-save01"};
  for (const auto& name : kept) testing::write_bytes(dir / name, {1, 2, 3});
  os::board_handle board;
  ASSERT_TRUE(os::open_read_only(open.dir, "KIRWEL.DAT", board));
  remove_leftovers(open.dir, "kirwel.dat", board);
  os::close_board(board);
  std::vector<std::string> expected = kept;
  expected.push_back("KIRWEL.DAT");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);
}

// ---- The calls the save makes ---------------------------------------------------

// One call the code under test made, as the recorders saw it.
struct call {
  std::string function;
  HANDLE handle = nullptr;
  std::wstring path;
  DWORD detail = 0;  // CreateFileW's flags and attributes; the information class of a set
};

// Points this program's own imports of some of the system's file calls at
// recorders while an object lives. What they do besides recording, each
// test says through the switches below; the system does the rest.
class recorded_calls {
 public:
  recorded_calls() {
    active = this;
    patch("CreateFileW", &create_file, original_create_file);
    patch("SetFileInformationByHandle", &set_information, original_set_information);
    patch("FlushFileBuffers", &flush_buffers, original_flush_buffers);
    patch("MoveFileExW", &move_file, original_move_file);
    patch("GetFileInformationByHandle", &get_information, original_get_information);
    patch("GetFileInformationByHandleEx", &get_information_ex, original_get_information_ex);
    patch("CloseHandle", &close_handle, original_close_handle);
    patch("FindFirstFileW", &find_first, original_find_first);
  }
  ~recorded_calls() {
    for (const auto& [slot, original] : patched) set_slot(slot, original);
    active = nullptr;
  }
  recorded_calls(const recorded_calls&) = delete;
  recorded_calls& operator=(const recorded_calls&) = delete;

  std::vector<call> calls;
  // A rename through a handle fails with this error (0: it does not).
  DWORD rename_fails_with = 0;
  // The board's file is encrypted; and whether the file system encrypts a
  // file made with the encrypted attribute.
  bool board_encrypted = false;
  bool encrypts = false;
  // Every file's id shows the same 64 bits in every call that has room
  // for no more, and the real ones above them in FileIdInfo.
  bool ids_alike_in_64_bits = false;
  // The directory lists kirwel.dat as an NTFS symbolic link, which wine
  // cannot make.
  bool board_listed_as_link = false;
  // GetFileInformationByHandleEx refuses FileIdInfo with this error, as
  // Windows 7, which has no such class, does (0: it does not); and how
  // often it did.
  DWORD id_info_fails_with = 0;
  int id_info_refusals = 0;
  // Every file's 64-bit index shows the same low 32 bits, and its real
  // ones above them: NTFS keeps a record's sequence number in the high
  // half, where a file made in a reused record differs from the old one.
  bool indexes_alike_in_32_bits = false;

  bool called(const std::string& function) const {
    return std::any_of(calls.begin(), calls.end(), [&](const call& c) { return c.function == function; });
  }
  // Where the first call of function on handle (any, when null) with this
  // detail stands among the calls from the one at from on, or -1.
  long position(const std::string& function, HANDLE handle, DWORD detail, long from = 0) const {
    for (std::size_t i = std::size_t(from < 0 ? 0 : from); i < calls.size(); ++i)
      if (calls[i].function == function && (handle == nullptr || calls[i].handle == handle) &&
          calls[i].detail == detail)
        return long(i);
    return -1;
  }
  // The handles CreateFileW gave for paths that contain part.
  std::vector<call> creates_of(const std::wstring& part) const {
    std::vector<call> found;
    for (const auto& c : calls)
      if (c.function == "CreateFileW" && c.handle != INVALID_HANDLE_VALUE && c.path.find(part) != std::wstring::npos)
        found.push_back(c);
    return found;
  }

 private:
  static inline recorded_calls* active = nullptr;
  std::vector<std::pair<void**, void*>> patched;
  std::set<HANDLE> boards, encrypted_temps;

  // The slot of this program's import table through which it calls the
  // system's function of that name.
  static void** import_slot(const char* name) {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name != 0; ++dll) {
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) == 0)
          return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
    return nullptr;
  }
  static void set_slot(void** slot, void* to) {
    DWORD was = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
    *slot = to;
    VirtualProtect(slot, sizeof *slot, was, &was);
  }
  template <class F>
  void patch(const char* name, F* recorder, F*& original) {
    void** slot = import_slot(name);
    ASSERT_NE(slot, nullptr) << name << " is not imported";
    original = reinterpret_cast<F*>(*slot);
    patched.emplace_back(slot, *slot);
    set_slot(slot, reinterpret_cast<void*>(recorder));
  }
  void record(const char* function, HANDLE handle, const wchar_t* path, DWORD detail) {
    calls.push_back({function, handle, path != nullptr ? path : L"", detail});
  }
  static bool ends_with(const std::wstring& path, const std::wstring& end) {
    return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
  }

  static inline decltype(&CreateFileW) original_create_file = nullptr;
  static inline decltype(&SetFileInformationByHandle) original_set_information = nullptr;
  static inline decltype(&FlushFileBuffers) original_flush_buffers = nullptr;
  static inline decltype(&MoveFileExW) original_move_file = nullptr;
  static inline decltype(&GetFileInformationByHandle) original_get_information = nullptr;
  static inline decltype(&GetFileInformationByHandleEx) original_get_information_ex = nullptr;
  static inline decltype(&CloseHandle) original_close_handle = nullptr;
  static inline decltype(&FindFirstFileW) original_find_first = nullptr;

  static HANDLE WINAPI create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model) {
    const HANDLE h = original_create_file(path, access, share, security, disposition, flags, model);
    active->record("CreateFileW", h, path, flags);
    const std::wstring p = path;
    if (h != INVALID_HANDLE_VALUE && ends_with(p, L"\\kirwel.dat")) active->boards.insert(h);
    if (h != INVALID_HANDLE_VALUE && p.find(L".kswitch-") != std::wstring::npos &&
        (flags & FILE_ATTRIBUTE_ENCRYPTED) != 0 && active->encrypts)
      active->encrypted_temps.insert(h);
    return h;
  }
  static BOOL WINAPI set_information(HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, LPVOID data, DWORD size) {
    active->record("SetFileInformationByHandle", h, nullptr, DWORD(what));
    if (what == FileRenameInfo && active->rename_fails_with != 0) {
      SetLastError(active->rename_fails_with);
      return FALSE;
    }
    return original_set_information(h, what, data, size);
  }
  static HANDLE WINAPI find_first(LPCWSTR pattern, LPWIN32_FIND_DATAW entry) {
    const HANDLE h = original_find_first(pattern, entry);
    if (h != INVALID_HANDLE_VALUE && active->board_listed_as_link && std::wstring(entry->cFileName) == L"kirwel.dat") {
      entry->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      entry->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    }
    return h;
  }
  // A closed handle's value is given to the next file opened.
  static BOOL WINAPI close_handle(HANDLE h) {
    active->boards.erase(h);
    active->encrypted_temps.erase(h);
    return original_close_handle(h);
  }
  static BOOL WINAPI flush_buffers(HANDLE h) {
    active->record("FlushFileBuffers", h, nullptr, 0);
    return original_flush_buffers(h);
  }
  static BOOL WINAPI move_file(LPCWSTR from, LPCWSTR to, DWORD flags) {
    active->record("MoveFileExW", nullptr, from, flags);
    return original_move_file(from, to, flags);
  }
  static BOOL WINAPI get_information(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
    const BOOL ok = original_get_information(h, info);
    if (ok == 0) return ok;
    if ((active->board_encrypted && active->boards.count(h) != 0) || active->encrypted_temps.count(h) != 0)
      info->dwFileAttributes |= FILE_ATTRIBUTE_ENCRYPTED;
    if (active->ids_alike_in_64_bits) {
      info->nFileIndexHigh = 0;
      info->nFileIndexLow = 42;
    }
    if (active->indexes_alike_in_32_bits) {
      info->nFileIndexHigh = info->nFileIndexLow;
      info->nFileIndexLow = 42;
    }
    return ok;
  }
  static BOOL WINAPI get_information_ex(HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, LPVOID data, DWORD size) {
    if (what == FileIdInfo && active->id_info_fails_with != 0) {
      ++active->id_info_refusals;
      SetLastError(active->id_info_fails_with);
      return FALSE;
    }
    const BOOL ok = original_get_information_ex(h, what, data, size);
    if (ok == 0 || !active->ids_alike_in_64_bits) return ok;
    if (what == FileIdInfo) {
      // The real id moves up; the low 64 bits are the same for all.
      auto* id = static_cast<FILE_ID_INFO*>(data);
      std::memcpy(id->FileId.Identifier + 8, id->FileId.Identifier, 8);
      const std::uint64_t alike = 42;
      std::memcpy(id->FileId.Identifier, &alike, 8);
    }
    return ok;
  }
};

// The board's bytes with menus 1 and 4 exchanged.
bytes swapped(bytes file) {
  std::swap_ranges(file.begin() + long(testing::menu_at(1)),
                   file.begin() + long(testing::menu_at(1) + testing::menu_record_bytes),
                   file.begin() + long(testing::menu_at(4)));
  return file;
}

// A board in a scratch directory, loaded for an exchange by this program's
// own board_file, as a run loads it.
struct exchange_fixture {
  testing::scratch_dir dir;
  bytes original = testing::patterned_file(config_file_size, 51);
  board_file board;
  config_image image{};

  // Whether a save left a temporary file beside the board.
  bool temporary_file_left() const {
    const auto names = dir.names();
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return is_temp_name(n, "kirwel.dat"); });
  }

  bool load() {
    testing::write_bytes(dir / "kirwel.dat", original);
    const std::u8string path = dir.path().u8string();
    return board.find(reinterpret_cast<const char*>(path.c_str())) &&
           board.load_for_save(image) == board_file::loaded::with_turn;
  }
  bool save_swapped() {
    const bytes exchanged = swapped(original);
    std::memcpy(&image, exchanged.data(), sizeof image);
    return board.save(image);
  }
};

// The replacement takes the board's name through its own handle, opened
// while this run holds the lock: on a file server, a run whose connection
// dropped (and with it the lock) cannot rename by a new one. Its metadata
// is then flushed through that handle, so that the rename is on disk
// before the save counts as done.
TEST(OsWindowsFile, ReplacementRenamedThroughItsOwnHandleThenFlushed) {
  recorded_calls recorder;
  exchange_fixture f;
  ASSERT_TRUE(f.load());
  ASSERT_TRUE(f.save_swapped());
  EXPECT_TRUE(testing::read_bytes(f.dir / "kirwel.dat") == swapped(f.original));
  const std::vector<call> temps = recorder.creates_of(L".kswitch-");
  ASSERT_EQ(temps.size(), 1u) << "one replacement, made once";
  const HANDLE temp = temps.front().handle;
  const long rename = recorder.position("SetFileInformationByHandle", temp, FileRenameInfo);
  EXPECT_GE(rename, 0) << "not renamed through the handle it was written through";
  EXPECT_GE(recorder.position("FlushFileBuffers", temp, 0, rename + 1), 0) << "not flushed after the rename";
  EXPECT_FALSE(recorder.called("MoveFileExW")) << "renamed by name";
}

// A rename that the handle cannot make (the connection that held the lock
// is gone: ERROR_NETNAME_DELETED) is not tried again by name, which a new
// connection would make without the lock: the save is refused, the board
// stays and the replacement goes.
TEST(OsWindowsFile, RenameRefusedThroughTheHandleIsNotMadeByName) {
  recorded_calls recorder;
  exchange_fixture f;
  ASSERT_TRUE(f.load());
  recorder.rename_fails_with = ERROR_NETNAME_DELETED;
  EXPECT_FALSE(f.save_swapped());
  EXPECT_FALSE(recorder.called("MoveFileExW"));
  EXPECT_TRUE(testing::read_bytes(f.dir / "kirwel.dat") == f.original) << "the board changed";
  EXPECT_FALSE(f.temporary_file_left());
}

// An encrypted board's replacement is made encrypted (encryption is given
// when a file is made, so that no plain copy is ever written), or the save
// is refused: a save never leaves the board decrypted.
TEST(OsWindowsFile, EncryptedBoardsReplacementIsEncrypted) {
  for (const bool encrypts : {true, false}) {
    recorded_calls recorder;
    recorder.board_encrypted = true;
    recorder.encrypts = encrypts;
    exchange_fixture f;
    ASSERT_TRUE(f.load());
    EXPECT_EQ(f.save_swapped(), encrypts) << "the file system encrypts: " << encrypts;
    const std::vector<call> temps = recorder.creates_of(L".kswitch-");
    ASSERT_FALSE(temps.empty());
    EXPECT_NE(temps.front().detail & FILE_ATTRIBUTE_ENCRYPTED, 0u) << "made without the encrypted attribute";
    EXPECT_TRUE(testing::read_bytes(f.dir / "kirwel.dat") == (encrypts ? swapped(f.original) : f.original))
        << "the file system encrypts: " << encrypts;
    EXPECT_FALSE(f.temporary_file_left());
  }
}

// A file's id is compared in full where the file system gives 128 bits
// (ReFS): two files whose ids agree in their low 64 bits are two files.
TEST(OsWindowsFile, FileIdsAreComparedInFull) {
  testing::scratch_dir dir;
  testing::write_bytes(dir / "one", {1});
  testing::write_bytes(dir / "two", {2});
  open_directory open(dir);
  recorded_calls recorder;
  recorder.ids_alike_in_64_bits = true;
  os::file_identity one, two, one_again;
  ASSERT_TRUE(os::identify_name(open.dir, "one", one));
  ASSERT_TRUE(os::identify_name(open.dir, "two", two));
  ASSERT_TRUE(os::identify_name(open.dir, "one", one_again));
  EXPECT_EQ(one.file_id, two.file_id) << "the recorder did not make the low 64 bits alike";
  EXPECT_FALSE(one.same_file(two));
  EXPECT_TRUE(one.same_file(one_again));
}

// Windows 7 has no FileIdInfo (Windows 8 brought it) and refuses the call:
// there a file is known by its volume's serial number and its 64-bit index,
// both halves of it, in every call alike, so that two files are still two,
// one file the same file, and an exchange saves as it does on a later
// Windows.
TEST(OsWindowsFile, WithoutFileIdInfoFilesAreKnownByTheir64BitIndex) {
  testing::scratch_dir dir;
  testing::write_bytes(dir / "one", {1});
  testing::write_bytes(dir / "two", {2});
  open_directory open(dir);
  recorded_calls recorder;
  recorder.id_info_fails_with = ERROR_INVALID_PARAMETER;
  recorder.indexes_alike_in_32_bits = true;
  os::file_identity one, two, one_again;
  ASSERT_TRUE(os::identify_name(open.dir, "one", one));
  ASSERT_TRUE(os::identify_name(open.dir, "two", two));
  ASSERT_TRUE(os::identify_name(open.dir, "one", one_again));
  EXPECT_EQ(recorder.id_info_refusals, 3) << "FileIdInfo was not asked for each time";
  const HANDLE file =
      CreateFileW((dir / "one").wstring().c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL got = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  ASSERT_NE(got, 0);
  EXPECT_EQ(one.device, info.dwVolumeSerialNumber);
  EXPECT_EQ(one.file_id, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow);
  EXPECT_EQ(one.file_id_high, 0u);
  EXPECT_EQ(std::uint32_t(one.file_id), std::uint32_t(two.file_id)) << "the recorder did not make the low halves alike";
  EXPECT_FALSE(one.same_file(two));
  EXPECT_TRUE(one.same_file(one_again));

  exchange_fixture f;
  ASSERT_TRUE(f.load());
  EXPECT_TRUE(f.save_swapped());
  EXPECT_TRUE(testing::read_bytes(f.dir / "kirwel.dat") == swapped(f.original));
  EXPECT_GT(recorder.id_info_refusals, 3) << "the exchange never asked for FileIdInfo";
}

// A symbolic link or junction named kirwel.dat, as its directory entry
// shows it, is never followed: no board, and the run can say why.
TEST(OsWindowsFile, BoardNamedByAnNtfsLinkIsNotFollowed) {
  testing::scratch_dir dir;
  testing::write_bytes(dir / "kirwel.dat", testing::patterned_file(config_file_size, 52));
  const std::u8string path = dir.path().u8string();
  recorded_calls recorder;
  recorder.board_listed_as_link = true;
  board_file board;
  EXPECT_FALSE(board.find(reinterpret_cast<const char*>(path.c_str())));
  EXPECT_TRUE(board.found_unfollowed_link());
  recorder.board_listed_as_link = false;
  EXPECT_TRUE(board.find(reinterpret_cast<const char*>(path.c_str())));
  EXPECT_FALSE(board.found_unfollowed_link());
}

// The access list the lock file and the replacement get is the board's
// own; where that list does not let the running user write the board,
// which the user may all the same (under wine the right comes from the
// host's group bits, which no entry shows), it gets an entry for the user
// besides, so that the user who saves, and with it the user's group under
// wine, may write what the run made.
TEST(OsWindowsFile, AccessListGivenToWhatTheRunMakesLetsTheSaverIn) {
  static union {
    TOKEN_USER user;
    unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } token_user;
  HANDLE token = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, &token_user, sizeof token_user, &size));
  CloseHandle(token);
  const PSID user = token_user.user.User.Sid;
  // Whether a descriptor's list has an entry that lets user write.
  const auto lets_user_write = [&](os::windows::security_buffer& descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (GetSecurityDescriptorDacl(&descriptor, &present, &dacl, &defaulted) == 0 || dacl == nullptr) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      if (GetAce(dacl, i, &ace) == 0) return false;
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
          EqualSid(const_cast<DWORD*>(&allowed->SidStart), user) != 0 &&
          (allowed->Mask & FILE_GENERIC_WRITE) == FILE_GENERIC_WRITE)
        return true;
    }
    return false;
  };

  testing::scratch_dir dir;
  const HANDLE board =
      CreateFileW((dir / "kirwel.dat").wstring().c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  static os::windows::security_buffer own, given;
  // A list that lets the user in: given as it is.
  ASSERT_TRUE(GetKernelObjectSecurity(board, DACL_SECURITY_INFORMATION, &own, sizeof own, &size));
  ASSERT_TRUE(os::windows::access_list_of(board, given));
  EXPECT_EQ(GetSecurityDescriptorLength(&given), GetSecurityDescriptorLength(&own));
  EXPECT_EQ(std::memcmp(&given, &own, GetSecurityDescriptorLength(&own)), 0) << "the board's own list was changed";

  // A list of the system account alone, set through the handle, which
  // keeps the rights it was opened with.
  static union {
    ACL header;
    unsigned char bytes[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  } system_only;
  static union {
    SID sid;
    unsigned char bytes[SECURITY_MAX_SID_SIZE];
  } system_account;
  DWORD system_size = sizeof system_account;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, &system_account.sid, &system_size));
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeAcl(&system_only.header, sizeof system_only, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(&system_only.header, ACL_REVISION, FILE_ALL_ACCESS, &system_account.sid));
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &system_only.header, FALSE));
  ASSERT_TRUE(SetKernelObjectSecurity(board, DACL_SECURITY_INFORMATION, &descriptor));
  ASSERT_TRUE(GetKernelObjectSecurity(board, DACL_SECURITY_INFORMATION, &own, sizeof own, &size));
  ASSERT_FALSE(lets_user_write(own)) << "the board's list still lets the user write";
  ASSERT_TRUE(os::windows::access_list_of(board, given));
  EXPECT_TRUE(lets_user_write(given)) << "the user who may write the board may not write what the run makes";
  CloseHandle(board);
}

}  // namespace
}  // namespace kswitch
