#include "support.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace kswitch::testing {

scratch_dir::scratch_dir() {
  // create_directory is false when the name is taken, so each try is a new
  // name until one is free; the same on every platform the tests run on.
  static std::mt19937_64 names{std::random_device{}()};
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("kswitch-test-" + std::to_string(names()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory in " + base.string());
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  // A test may have made the directory read-only; give it back first.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> scratch_dir::names() const {
  std::vector<std::string> result;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    result.push_back(entry.path().filename().string());
  std::sort(result.begin(), result.end());
  return result;
}

bytes read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  // In blocks, not byte by byte through the stream: the fuzz targets read a
  // whole board per input.
  bytes data;
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) data.insert(data.end(), block, block + in.gcount());
  return data;
}

void write_bytes(const std::filesystem::path& file, const bytes& data) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

bytes patterned_file(std::size_t size, unsigned seed) {
  bytes data(size);
  unsigned state = seed * 2654435761u + 12345u;
  for (auto& b : data) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(1 + (state >> 16) % 255);  // never NUL
  }
  return data;
}

}  // namespace kswitch::testing
