/*
 * Runs a child process with its standard output on a pipe and its standard error in a scratch
 * file, then returns both with the exit code. The command line is quoted piece by piece, the pipe
 * is read to its end, and only then is the process waited for and the error file read. The
 * remaining functions give the Windows answers for line ends, file identity and the names an
 * exchange leaves.
 */
#include <windows.h>

#include "spawn.hpp"
#include "support.hpp"

namespace kswitch::testing {

namespace {

// The directory of the running test program.
std::filesystem::path own_directory() {
  std::wstring name(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
  name.resize(n);
  return std::filesystem::path(name).parent_path();
}

// One argument as the C runtime of the started program splits it again:
// quoted, with backslashes doubled where a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1, the odd one escaping the quote itself: a\"b
    // goes out as a\\\"b. Before any other character they stay as they are.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// ReadFile fails once every write end of the pipe is closed and its data is used up, which ends
// the loop.
std::string drain(HANDLE from) {
  std::string text;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  return text;
}

}  // namespace

spawn_result spawn_program(const std::string& program, const std::filesystem::path& directory,
                           const std::vector<std::string>& args) {
  std::filesystem::path exe(program);
  if (exe.is_relative()) exe = own_directory() / exe;
  std::wstring line;
  append_quoted(line, exe.wstring());
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, std::filesystem::path(a).wstring());
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return {};
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  // Standard error goes to a file, so that neither stream can fill up while
  // the other is being read.
  scratch_dir err_dir;
  const auto err_path = err_dir / "stderr";
  HANDLE err_write = CreateFileW(err_path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  const BOOL started = CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      directory.wstring().c_str(), &startup, &child);
  // The child has its own inherited copies. Were out_write left open here, drain() would never see
  // the pipe end.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null_in);
  spawn_result result;
  if (!started) {
    CloseHandle(out_read);
    result.status = 127;
    return result;
  }
  // Read before waiting: a child that fills the pipe blocks until someone empties it, and would
  // never exit.
  result.out = drain(out_read);
  CloseHandle(out_read);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  result.status = static_cast<int>(code);
  const bytes err = read_bytes(err_path);
  result.err.assign(err.begin(), err.end());
  return result;
}

std::string as_printed(const std::string& text) {
  std::string printed;
  for (const char c : text) {
    if (c == '\n') printed += '\r';
    printed += c;
  }
  return printed;
}

file_identity identity_of(const std::filesystem::path& file) {
  HANDLE h = CreateFileW(file.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened gives the zero identity, so two such results compare equal.
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return {};
  return {(static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
          static_cast<long long>((static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                 info.ftLastWriteTime.dwLowDateTime)};
}

std::vector<std::string> names_after_exchange(const std::string& board) { return {board, board + ".lck"}; }

}  // namespace kswitch::testing
