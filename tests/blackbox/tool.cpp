#include "tool.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "document/json_document.hpp"
#include "report/report.hpp"

namespace kswitch::testing {

std::string switching(int from, int target) {
  char line[64];
  std::snprintf(line, sizeof line, messages::switching, target, from);
  return line;
}

std::string as_json_messages(const std::string& messages) {
  std::string prefixed;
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
  auto image = std::make_unique<config_image>();
  std::memcpy(image.get(), file.data(), std::min(file.size(), sizeof *image));
  return render_report(*image);
}

std::string json_of(const bytes& file) {
  auto image = std::make_unique<config_image>();
  std::memcpy(image.get(), file.data(), std::min(file.size(), sizeof *image));
  sha256 hash;
  hash.update(file.data(), file.size());
  file_digest source{.size = file.size()};
  hash.finish(source.sha256);
  return render_json(*image, source);
}

bytes swapped(bytes file, int a, int b) {
  file.resize(std::max(file.size(), config_file_size), 0);
  const auto at = [&](int m) { return file.begin() + long(menu_at(m)); };
  std::swap_ranges(at(a), at(a) + long(menu_record_bytes), at(b));
  return file;
}

bool only_these_in(const scratch_dir& dir, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return dir.names() == names;
}

dir_state snapshot(const std::filesystem::path& dir, bool with_directory) {
  dir_state s;
  if (with_directory) s["."] = state_of(dir);
  for (const auto& e : std::filesystem::directory_iterator(dir)) s[e.path().filename().string()] = state_of(e.path());
  return s;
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
