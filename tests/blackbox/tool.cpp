/*
 * Builds the output and file contents a test expects of a run, and judges what the run left in its
 * directory. Message texts are formatted from the tool's own strings, so a change of wording there
 * carries over to the expectations. The report comes from a separate program started through
 * run_program, while the JSON goes through render_json, so a JSON comparison does not check that
 * renderer independently. Directory checks compare two snapshots, one taken before the run and one
 * after.
 */
#include "tool.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "board/board_file.hpp"
#include "document/json_document.hpp"

namespace kswitch::testing {

std::string switching(int from, int target) {
  char line[64];
  // The format takes the target first, the reverse of this function's parameters.
  std::snprintf(line, sizeof line, messages::switching, target, from);
  return line;
}

std::string size_note(std::size_t size) {
  if (size == config_file_size) return "";
  char line[256];
  std::snprintf(line, sizeof line, size < config_file_size ? messages::board_short : messages::board_long,
                static_cast<unsigned long long>(size));
  return messages::prefix + std::string(line);
}

std::string every_option_text() {
  std::string text = usage_text;
  for (const char* line : messages::more_usage) text += line;
  return text;
}

std::string version_line() {
  char line[64];
  std::snprintf(line, sizeof line, messages::tool_version, KSWITCH_VERSION);
  return line;
}

std::string as_json_messages(const std::string& messages) {
  std::string prefixed;
  // Each pass takes one line with its '\n', so "a\nb" becomes two prefixed lines and the last
  // stays without a line end. Empty text gives no prefix at all.
  for (std::size_t at = 0; at < messages.size();) {
    const std::size_t end = messages.find('\n', at);
    const std::size_t next = end == std::string::npos ? messages.size() : end + 1;
    prefixed += kswitch::messages::prefix + messages.substr(at, next - at);
    at = next;
  }
  return prefixed;
}

std::string cannot_write(int from, int target) { return banner + switching(from, target) + not_written_line; }

std::string exchanged_output(const bytes& saved, int from, int target) {
  return banner + switching(from, target) + report_of(saved);
}

std::string report_of(const bytes& file) {
  // The printf program (bench/printf_floor.c), which shares no code with the
  // tool, prints the banner and the report; its line ends are this
  // platform's, as_printed's, taken back here. Each file once a process.
  static std::map<bytes, std::string> known;
  // The key is the file's whole contents, so equal bytes under any name share one run of the
  // program.
  if (const auto it = known.find(file); it != known.end()) return it->second;
  scratch_dir dir;
  write_bytes(dir / "kirwel.dat", file);
  const run_result r = run_program(KSWITCH_PRINTF_FLOOR, dir.path(), {});
  const bool crlf = as_printed("\n") != "\n";
  std::string printed;
  // Only a '\r' directly before '\n' is dropped; a lone one belongs to the report and stays.
  for (std::size_t i = 0; i < r.out.size(); ++i)
    if (!(crlf && r.out[i] == '\r' && i + 1 < r.out.size() && r.out[i + 1] == '\n')) printed += r.out[i];
  // Thrown before the result is stored, so a failed run is never remembered as a report.
  if (r.status != 0 || !printed.starts_with(banner))
    throw std::runtime_error("the printf program printed no report (status " + std::to_string(r.status) + ")");
  return known[file] = printed.substr(banner.size());
}

std::string json_of(const bytes& file) {
  // make_unique zeroes the image, which is what fills in the rest of a short file. Bytes past the
  // image are left out of the copy but still count in the digest and size below.
  auto image = std::make_unique<config_image>();
  // An empty file's data() may be null, which memcpy may not be given.
  if (!file.empty()) std::memcpy(image.get(), file.data(), std::min(file.size(), sizeof *image));
  sha256 hash;
  if (!file.empty()) hash.update(file.data(), file.size());
  file_digest source{.size = file.size()};
  hash.finish(source.sha256);
  return render_json(*image, source);
}

bytes swapped(bytes file, int a, int b) {
  // Grown before any iterator is taken, since resizing may move the bytes. The max keeps a long
  // file's tail.
  file.resize(std::max(file.size(), config_file_size), 0);
  const auto at = [&](int m) { return file.begin() + long(menu_at(m)); };
  std::swap_ranges(at(a), at(a) + long(menu_record_bytes), at(b));
  return file;
}

bool only_these_in(const scratch_dir& dir, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  // Equality also fails when a given name is absent, not just when an extra one is present.
  return dir.names() == names;
}

dir_state snapshot(const std::filesystem::path& dir, bool with_directory) {
  dir_state s;
  if (with_directory) s["."] = state_of(dir);
  for (const auto& e : std::filesystem::directory_iterator(dir)) s[e.path().filename().string()] = state_of(e.path());
  return s;
}

bool is_waiting_notice(const std::string& text) {
  // The seconds left are unknown, so each value from 1 to one below the full wait is tried against
  // the whole text.
  for (long long left = 1; left < static_cast<long long>(turn_wait.count()); ++left)
    if (text == as_printed(error_line(messages::waiting_for_turn, "kirwel.dat", left))) return true;
  return false;
}

bool as_before_but_the_turn_file(const dir_state& before, dir_state after, const std::string& board) {
  const std::string turn_file = names_after_exchange(board).back();
  // A turn file that is new must exist afterwards and is then taken out of the copy. One that was
  // there before stays in, so its facts and bytes must be unchanged too.
  if (!before.contains(turn_file) && after.erase(turn_file) == 0) return false;
  return after == before;
}

std::string names_in(const dir_state& state) {
  std::string names;
  for (const auto& [name, entry] : state) names += (names.empty() ? "" : " ") + name;
  return names;
}

run_result run_program(const std::string& program, const std::filesystem::path& directory,
                       const std::vector<std::string>& args, const run_options& options) {
  started_program p(program, directory, args, options);
  return p.wait();
}

run_result run_tool(const std::filesystem::path& directory, const std::vector<std::string>& args,
                    const run_options& options) {
  return run_program(KSWITCH_BINARY, directory, args, options);
}

started_tool::started_tool(const std::filesystem::path& directory, const std::vector<std::string>& args,
                           const run_options& options)
    : started_program(KSWITCH_BINARY, directory, args, options) {}

}  // namespace kswitch::testing
