#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "config_file.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

namespace kswitch {

namespace {

bool is_regular_file(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

std::optional<std::string> find_config_file() {
  const std::string exact{config_file_name};
#ifdef _WIN32
  // The file system ignores case, so the exact name also opens KIRWEL.DAT.
  // Its directory entry tells how the name is stored, and the save then
  // replaces the file under that same name. A name that matches only as a
  // short 8.3 alias is not taken.
  std::string name = exact;
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA(exact.c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    if (equal_ignoring_case(entry.cFileName, exact)) name = entry.cFileName;
    FindClose(search);
  }
  if (is_regular_file(name)) return name;
#else
  if (is_regular_file(exact)) return exact;
  // Windows' file systems ignore case already, so only here is the
  // directory searched for KIRWEL.DAT and its kin.
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(dir)) {
    if (equal_ignoring_case(entry->d_name, config_file_name) && is_regular_file(entry->d_name))
      matches.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  if (!matches.empty()) return *std::min_element(matches.begin(), matches.end());
#endif
  return std::nullopt;
}

}  // namespace kswitch
