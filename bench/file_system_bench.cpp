// The sandbox file system's cost over bare std::filesystem: 1,000 small
// files written and read back, each way. The bare loops write the way the
// sandbox does (a temporary file, then a rename) and plainly.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/linux/sandbox_file_system.h"
#include "support/temp_folder.h"

namespace platform = tarvelix::platform;
using tarvelix::test_support::TempFolder;

namespace {

constexpr int kFiles = 1'000;
const std::string kContent(200, 'x');

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void bare(benchmark::State& state, bool through_temporary) {
  const TempFolder folder;
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      const auto path = folder.path() / ("file-" + std::to_string(i) + ".txt");
      auto written = path;
      if (through_temporary) written += ".tmp";
      std::ofstream(written, std::ios::binary) << kContent;
      if (through_temporary) std::filesystem::rename(written, path);
    }
    for (int i = 0; i < kFiles; ++i) {
      benchmark::DoNotOptimize(read_all(folder.path() / ("file-" + std::to_string(i) + ".txt")));
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_BarePlainWrite(benchmark::State& state) { bare(state, false); }
void BM_BareTemporaryAndRename(benchmark::State& state) { bare(state, true); }

// `read_case` 1 reads every file by its name in other letters, so each
// read misses the exact name and scans the folder.
void BM_Sandbox(benchmark::State& state) {
  const TempFolder folder;
  auto files = platform::open_sandbox_file_system({.root = folder.path()});
  if (!files) throw std::runtime_error(files.error());
  if (!(*files)->create_folder("C:\\Bench")) throw std::runtime_error("C:\\Bench");
  const bool other_case = state.range(0) == 1;
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      if (!(*files)->write_file("C:\\Bench\\file-" + std::to_string(i) + ".txt", kContent)) {
        throw std::runtime_error("write failed");
      }
    }
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = (other_case ? "C:\\BENCH\\FILE-" : "C:\\Bench\\file-") +
                               std::to_string(i) + (other_case ? ".TXT" : ".txt");
      benchmark::DoNotOptimize((*files)->read_file(name));
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_BarePlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTemporaryAndRename)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sandbox)->Arg(0)->Arg(1)->ArgName("other_case")->Unit(benchmark::kMillisecond);

}  // namespace
