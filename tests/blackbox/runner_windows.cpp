// Starting a program on Windows: in a given directory, its standard output
// captured through a pipe and its standard error through a file.
#include <windows.h>

#include <stdexcept>

#include "os/file.hpp"
#include "tool.hpp"

namespace kswitch::testing {

namespace {

// The directory of the running test program.
std::filesystem::path own_directory() {
  std::wstring name(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
  // The call returns the number of characters written without the ending null; uncut, the path
  // would carry the rest of the buffer's nulls.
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
    // Before a quote the backslashes are doubled and one more escapes the quote: one backslash and
    // a quote become three backslashes and a quote. Before other characters backslashes stand for
    // themselves.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes meet the closing quote, so they are doubled too: an argument ending in
  // one backslash ends in two, and the quote still closes it.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// Reads until the pipe breaks, which happens once the last write handle is closed. The constructor
// must therefore have closed its own copy of the write end first.
std::string drain(HANDLE from) {
  std::string text;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
  return text;
}

}  // namespace

// A null process means the program could not be started; wait() and the destructor both test for
// it.
struct started_program::state {
  HANDLE process = nullptr;
  HANDLE out_read = nullptr;
  scratch_dir err_dir;
  bool waited = false;
};

run_as nobody() { return {nobody_id, nobody_id, {}}; }

bool running_as_root() { return false; }

bool emulated() { return false; }

// Returns the reason for the first option that cannot be met, or null when the run can go ahead.
// The constructor throws the same text, so a caller can ask here first.
const char* not_honoured(const run_options& options) {
  if (options.file_size_limit != no_limit || options.address_space_limit != no_limit)
    return "Windows has no per-process file-size or address-space limit to start a program under";
  if (options.open_files_limit != no_limit) return "Windows has no per-process limit on open handles";
  if (options.user) return "Windows starts no program as another user without that user's password";
  if (options.in_slow_pipe) return "a Windows pipe is non-blocking only when its maker asks, which no shell does";
  if (options.out != output_to::pipe || options.stdin_closed)
    return "Windows programs start with their standard handles open";
  if (!options.environment.empty() || !options.prefix.empty())
    return "the Windows runner takes no environment and no tracer";
  if (options.directory_fd >= 0) return "Windows starts no program in an open directory";
  if (options.timeout != run_options{}.timeout) return "the Windows runner waits for the program as long as it runs";
  return nullptr;
}

started_program::started_program(const std::string& program, const std::filesystem::path& directory,
                                 const std::vector<std::string>& args, const run_options& options)
    : state_(std::make_unique<state>()) {
  if (const char* why = not_honoured(options)) throw std::invalid_argument(why);
  state& s = *state_;
  std::filesystem::path exe(program);
  // A relative program name is looked up beside the test program, not in the directory the child
  // will run in.
  if (exe.is_relative()) exe = own_directory() / exe;
  std::wstring line;
  append_quoted(line, exe.wstring());
  for (const auto& a : args) {
    line += L' ';
    append_quoted(line, std::filesystem::path(a).wstring());
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_write = nullptr;
  if (!CreatePipe(&s.out_read, &out_write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  // Both ends were created inheritable. The child must not hold the read end, or the pipe would
  // still have a reader after this side closed its own.
  SetHandleInformation(s.out_read, HANDLE_FLAG_INHERIT, 0);
  // Standard error goes to a file, so that neither stream can fill up while
  // the other is being read.
  HANDLE err_write = CreateFileW((s.err_dir / "stderr").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Without an input file the program reads end of file at once.
  const std::wstring in_name = options.in_file.empty() ? L"NUL" : std::filesystem::path(options.in_file).wstring();
  HANDLE standard_in = CreateFileW(in_name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = standard_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION child{};
  // The line is passed as a writable buffer because CreateProcessW may modify it. Handle
  // inheritance must be on for the three standard handles to reach the child.
  const BOOL started = CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      directory.wstring().c_str(), &startup, &child);
  // The child has its own copies by now. Keeping this write end open would leave drain() waiting
  // forever.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(standard_in);
  // A failed start is not thrown: wait() reports it as status 127, the status the POSIX child
  // exits with when exec fails.
  if (!started) return;
  CloseHandle(child.hThread);
  s.process = child.hProcess;
}

run_result started_program::wait() {
  state& s = *state_;
  run_result result;
  s.waited = true;
  if (s.process == nullptr) {
    result.status = 127;
    return result;
  }
  // Output is drained before the wait, since a program that fills the pipe blocks until someone
  // reads and would never end.
  result.out = drain(s.out_read);
  WaitForSingleObject(s.process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(s.process, &code);
  // Codes above the int range turn negative: 0xC0000005, an access violation, becomes -1073741819.
  result.status = static_cast<int>(code);
  const bytes err = read_bytes(s.err_dir / "stderr");
  result.err.assign(err.begin(), err.end());
  return result;
}

started_program::~started_program() {
  state& s = *state_;
  if (s.process != nullptr) {
    if (!s.waited) TerminateProcess(s.process, 1);
    // Termination is asynchronous, so the process is waited for before err_dir, which holds its
    // error file, is destroyed with the state.
    WaitForSingleObject(s.process, INFINITE);
    CloseHandle(s.process);
  }
  if (s.out_read != nullptr) CloseHandle(s.out_read);
}

// Rounds for each pair in TwoRunsAtOnceBothLand: its two pairs make 16 rounds and 32 started
// programs.
const int race_attempts = 8;

std::vector<std::string> names_after_exchange(const std::string& board) {
  return {board, board + os::turn_file_ending};
}

// Expected text as a text-mode stream writes it: each newline gains a carriage return, even one
// that already follows a carriage return.
std::string as_printed(const std::string& text) {
  std::string printed;
  for (const char c : text) {
    if (c == '\n') printed += '\r';
    printed += c;
  }
  return printed;
}

namespace {

// A directory opens only with backup semantics.
bool information_of(const std::filesystem::path& entry, BY_HANDLE_FILE_INFORMATION& info) {
  // Asking for no access rights is enough to read the metadata, and sharing everything keeps other
  // programs' opens working. A link is described itself, not its target.
  HANDLE h = CreateFileW(entry.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return ok != 0;
}

}  // namespace

entry_state state_of(const std::filesystem::path& entry) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!information_of(entry, info)) return {"missing", {}};
  entry_state e;
  // Sizes, indexes and times are printed as high and low halves, so 86,400 bytes reads "size
  // 0:86400".
  e.facts = "attributes " + std::to_string(info.dwFileAttributes) + ", size " + std::to_string(info.nFileSizeHigh) +
            ":" + std::to_string(info.nFileSizeLow) + ", index " + std::to_string(info.nFileIndexHigh) + ":" +
            std::to_string(info.nFileIndexLow) + ", written " + std::to_string(info.ftLastWriteTime.dwHighDateTime) +
            ":" + std::to_string(info.ftLastWriteTime.dwLowDateTime);
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) e.data = read_bytes(entry);
  return e;
}

file_identity identity_of(const std::filesystem::path& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!information_of(file, info)) return {};
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  // Halves 1 and 2 give 4294967298.
  return {(static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
          static_cast<long long>((static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                 info.ftLastWriteTime.dwLowDateTime)};
}

}  // namespace kswitch::testing
