// How long the tool's steps take on the bundled sample board: finding and
// loading kirwel.dat, rendering the report and the JSON document, reading a
// document back, hashing the board, and an exchange with its atomic save. The board is a copy of examples/kirwel.dat
// in a fresh temporary directory, which is also the working directory, as it
// is for the tool.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/menu_switch.hpp"
#include "board/board_file.hpp"
#include "board/by_path.hpp"
#include "document/check.hpp"
#include "document/json_document.hpp"
#include "format/sha256_blocks.hpp"
#include "report/report.hpp"

namespace {

namespace fs = std::filesystem;

// What a run does before anything else: a zero-filled image, the lookup of
// the file, the load.
void find_and_load(benchmark::State& state) {
  static kswitch::board_file board;
  for (auto _ : state) {
    auto image = std::make_unique<kswitch::config_image>();
    if (!board.find() || !board.load(*image)) {
      state.SkipWithError("kirwel.dat could not be loaded");
      break;
    }
    benchmark::DoNotOptimize(image.get());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(sizeof(kswitch::config_image)));
}
BENCHMARK(find_and_load);

std::unique_ptr<kswitch::config_image> loaded_sample() {
  auto image = std::make_unique<kswitch::config_image>();
  if (!kswitch::load_config(*image, "kirwel.dat")) return nullptr;
  return image;
}

// The whole report into memory: the formatting cost, without the terminal.
// Into a buffer as large as the tool's output buffer, as the tool does.
void render_report(benchmark::State& state) {
  const auto image = loaded_sample();
  if (!image) {
    state.SkipWithError("kirwel.dat could not be loaded");
    return;
  }
  static char text[kswitch::report_size_limit + 1];
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = kswitch::render_report(*image, text, sizeof text);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
  state.counters["report_bytes"] = double(bytes);
}
BENCHMARK(render_report);

// The report as the tool prints it: formatted straight into a buffer as
// large as the tool's, and written out to the null device in one write.
void print_report(benchmark::State& state) {
  const auto image = loaded_sample();
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!image || sink == nullptr) {
    state.SkipWithError("kirwel.dat or /dev/null could not be opened");
    if (sink != nullptr) std::fclose(sink);
    return;
  }
  static char buffer[kswitch::report_size_limit + 4096];
  std::setvbuf(sink, nullptr, _IONBF, 0);
  for (auto _ : state) {
    kswitch::out_buffer out{buffer, sizeof buffer};
    kswitch::print_report(*image, out);
    std::fwrite(out.kept().data(), 1, out.kept().size(), sink);
  }
  std::fclose(sink);
}
BENCHMARK(print_report);

// The JSON document into memory, as --json formats it, beside the report.
void render_json(benchmark::State& state) {
  const auto image = loaded_sample();
  if (!image) {
    state.SkipWithError("kirwel.dat could not be loaded");
    return;
  }
  static char text[kswitch::json_document_size_limit + 1];
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = kswitch::render_json(*image, kswitch::file_digest{.size = kswitch::config_file_size}, text, sizeof text);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
  state.counters["document_bytes"] = double(bytes);
}
BENCHMARK(render_json);

// The board whose document is the longest: every text full to its width of
// a byte that escapes to six (\u0001), so every password is set too, and
// every number at its widest.
std::unique_ptr<kswitch::config_image> longest_document_board() {
  using kswitch::le_i16;
  auto image = std::make_unique<kswitch::config_image>();
  std::memset(image.get(), 0x01, sizeof *image);
  kswitch::config_header& h = image->header;
  for (le_i16* word : {&h.nchans, &h.visitors_allowed, &h.makenewaccts, &h.newacctpriv}) word->set(-32768);
  for (std::size_t i = 0; i < kswitch::hardware_lines; ++i) {
    for (le_i16* word : {&h.fixed[i], &h.irq[i], &h.flow[i]}) word->set(-32768);
    h.addr[i].set(65535);
    h.baud[i].set(-1);  // shown as the rate it holds, 65535
  }
  for (le_i16& number : h.message_base_number) number.set(-32768);
  for (kswitch::menu_record& menu : image->menus)
    for (le_i16& cost : menu.cost) cost.set(-32768);
  return image;
}

// --apply's reading of the largest document a board of 86,400 bytes prints,
// parsed and checked against the members table, and of the sample's.
void read_document(benchmark::State& state) {
  auto image = std::make_unique<kswitch::config_image>();
  if (state.range(0) == 0) {
    if (!kswitch::load_config(*image, "kirwel.dat")) {
      state.SkipWithError("kirwel.dat could not be loaded");
      return;
    }
  } else {
    image = longest_document_board();
  }
  const std::string document = kswitch::render_json(*image, kswitch::file_digest{.size = kswitch::config_file_size});
  std::size_t fields = 0;
  for (auto _ : state) {
    const kswitch::document::reading read = kswitch::document::read_document(document);
    fields = read.fields.size();
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document.size()));
  state.counters["document_bytes"] = double(document.size());
  state.counters["fields"] = double(fields);
}
BENCHMARK(read_document)->Arg(0)->Arg(1)->ArgName("largest")->Unit(benchmark::kMillisecond);

// The SHA-256 of a whole board, which every JSON run prints: its 1,350
// blocks hashed the fastest way this processor has (plain:0), and in
// plain C++ (plain:1, what a processor without SHA-256 instructions runs).
void hash_board(benchmark::State& state) {
  static unsigned char board[kswitch::config_file_size];
  std::memset(board, 0x5A, sizeof board);
  const bool plain = state.range(0) == 1;
  kswitch::sha256_state hash{};
  for (auto _ : state) {
    if (plain)
      kswitch::sha256_blocks_portable(hash, board, sizeof board / 64);
    else
      kswitch::sha256_blocks(hash, board, sizeof board / 64);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(sizeof board));
  state.counters["accelerated"] = kswitch::sha256_blocks_accelerated() && !plain ? 1 : 0;
}
BENCHMARK(hash_board)->Arg(0)->Arg(1)->ArgName("plain")->Unit(benchmark::kMicrosecond);

// /fm=1 /tm=4 without the messages: the exchange in memory and the save,
// which writes a temporary file, flushes it to disk and renames it over
// kirwel.dat. Each iteration undoes the one before.
void exchange_and_save(benchmark::State& state) {
  const auto image = loaded_sample();
  if (!image) {
    state.SkipWithError("kirwel.dat could not be loaded");
    return;
  }
  for (auto _ : state) {
    kswitch::swap_menus(*image, 1, 4);
    if (!kswitch::save_config(*image, "kirwel.dat")) {
      state.SkipWithError("kirwel.dat could not be saved");
      break;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kswitch::config_file_size));
}
BENCHMARK(exchange_and_save)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::string dir = (fs::temp_directory_path() / "kswitch-bench.XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path start = fs::current_path();
  std::error_code error;
  fs::copy_file(KSWITCH_SAMPLE, fs::path(dir) / "kirwel.dat", error);
  if (!error) fs::current_path(dir, error);
  if (error) {
    std::fprintf(stderr, "cannot set up %s: %s\n", dir.c_str(), error.message().c_str());
    fs::remove_all(dir, error);
    return 1;
  }
  benchmark::AddCustomContext("board", dir + "/kirwel.dat");

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  fs::current_path(start, error);
  fs::remove_all(dir, error);
  return 0;
}
