// The sandbox file system's cost over bare std::filesystem: 1,000 small
// files written and read back, each way. The bare loops write the way the
// sandbox does (a temporary file, then a rename) and plainly. And the cost
// of many new names in one folder, with and without a folder-name scope, and
// of new files written as an extraction writes them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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
      const std::string name =
          (other_case ? "C:\\BENCH\\FILE-" : "C:\\Bench\\file-") + std::to_string(i) + (other_case ? ".TXT" : ".txt");
      benchmark::DoNotOptimize((*files)->read_file(name));
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// `state.range(0)` new files made in one folder by `make`, each name missed
// first (as an extraction's are), a folder-name scope held or not.
template <class Make>
void new_names_in_one_folder(benchmark::State& state, bool scoped, const Make& make) {
  const auto count = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<TempFolder>();
    auto files = platform::open_sandbox_file_system({.root = folder->path()});
    if (!files || !(*files)->create_folder("C:\\Bench")) throw std::runtime_error("C:\\Bench");
    state.ResumeTiming();
    {
      const auto scope = scoped ? (*files)->hold_folder_names() : nullptr;
      for (std::int64_t i = 0; i < count; ++i) make(**files, "C:\\Bench\\entry-" + std::to_string(i) + ".bin");
    }
    state.PauseTiming();  // the folder's removal is not counted
    files = std::unexpected(std::string());
    folder.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// With create_file; `state.range(1)` 1 holds a folder-name scope.
void BM_NewNamesInOneFolder(benchmark::State& state) {
  new_names_in_one_folder(state, state.range(1) == 1, [](platform::FileSystem& files, const std::string& path) {
    if (!files.create_file(path)) throw std::runtime_error("create failed");
  });
}

// As `extract` writes each file: in a scope, through a cached writer, its
// times set before the commit.
void BM_NewFilesWrittenAsExtracted(benchmark::State& state) {
  const auto now = std::chrono::time_point_cast<platform::FileTime::duration>(std::chrono::system_clock::now());
  const platform::FileTimes times{.created = std::nullopt, .last_access = now, .last_write = now};
  new_names_in_one_folder(state, true, [&](platform::FileSystem& files, const std::string& path) {
    auto writer = files.open_writer(path, platform::Durability::cached);
    if (!writer || !(*writer)->write(kContent)) throw std::runtime_error("write failed");
    (*writer)->set_times(times);
    if (!(*writer)->commit()) throw std::runtime_error("commit failed");
  });
}

BENCHMARK(BM_BarePlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTemporaryAndRename)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sandbox)->Arg(0)->Arg(1)->ArgName("other_case")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewNamesInOneFolder)
    ->ArgsProduct({{2'500, 5'000, 10'000}, {0, 1}})
    ->Args({20'000, 1})
    ->ArgNames({"names", "scoped"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewFilesWrittenAsExtracted)->Arg(20'000)->ArgName("files")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
