// compress of a 50 MB tree and of one 200 MB text-like file, and extract of
// the tree's archive and of an archive of 20,000 small files in one folder,
// against `7z a -t7z -m0=lzma2 -ms=off` (its own threads) and `7z x` of the
// same input on the same disk in the same run.
// Reports each time, the archive sizes and the peak memory of this process.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "archive_inputs.h"
#include "machine/compress_archive.h"
#include "machine/extract_archive.h"
#include "platform/testing/test_platform.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvelix;
using namespace tarvelix::bench;

// The largest resident size of this process so far. (A child's figure would
// start from this process's size at the fork, so 7z's is measured apart.)
double peak_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024;
}

struct Fixture {
  test_support::TempFolder folder;
  std::shared_ptr<platform::Platform> platform;
  fs::path drive;

  Fixture() {
    auto made = platform::make_test_platform(folder.path());
    if (!made) throw std::runtime_error(made.error());
    platform = std::make_shared<platform::Platform>(std::move(*made));
    drive = folder.path() / "windows-drives" / "C";
    make_tree(drive / "tree");
    fs::create_directories(drive / "large");
    make_large_file(drive / "large" / "large.txt");
    make_many(drive / "many");
    if (!machine::compress_archive(*platform->file_system, "C:\\many", "C:\\many.7z")) {
      throw std::runtime_error("the archive of small files could not be made");
    }
  }
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void run_tool(const std::string& command) {
  if (std::system((command + " >/dev/null").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Argument 0: the tree; 1: the large file.
const char* const kSources[] = {"tree", "large"};

void BM_Compress(benchmark::State& state) {
  auto& f = fixture();
  const std::string source = kSources[state.range(0)];
  const std::string archive = "ours-" + source + ".7z";
  for (auto _ : state) {
    if (!machine::compress_archive(*f.platform->file_system, "C:\\" + source, "C:\\" + archive)) {
      state.SkipWithError("failed");
    }
  }
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(f.drive / archive));
  state.counters["peak_bytes"] = peak_bytes();
}

void BM_SevenZipCompress(benchmark::State& state) {
  auto& f = fixture();
  const std::string source = kSources[state.range(0)];
  const fs::path archive = f.drive / ("tool-" + source + ".7z");
  for (auto _ : state) {
    fs::remove(archive);
    run_tool("cd '" + (f.drive / source).string() + "' && 7z a -t7z -m0=lzma2 -ms=off '" + archive.string() + "' .");
  }
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
}

// Argument 0: the tree's archive (made by BM_Compress); 1: the small files'.
const char* const kArchives[] = {"ours-tree.7z", "many.7z"};

void BM_Extract(benchmark::State& state) {
  auto& f = fixture();
  const std::string archive = kArchives[state.range(0)];
  for (auto _ : state) {
    fs::remove_all(f.drive / "ours-out");
    if (!machine::extract_archive(*f.platform->file_system, "C:\\" + archive, "C:\\ours-out")) {
      state.SkipWithError("failed");
    }
  }
}

void BM_SevenZipExtract(benchmark::State& state) {
  auto& f = fixture();
  const std::string archive = kArchives[state.range(0)];
  for (auto _ : state) {
    fs::remove_all(f.drive / "tool-out");
    run_tool("7z x -y -o'" + (f.drive / "tool-out").string() + "' '" + (f.drive / archive).string() + "'");
  }
}

BENCHMARK(BM_Compress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SevenZipCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Extract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SevenZipExtract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
