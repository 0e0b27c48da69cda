// compress of a 50 MB tree and extract of the archive it made, against
// `7z a -t7z -m0=lzma2 -ms=off` and `7z x` of the same tree on the same disk
// in the same run. Reports each time and the archive sizes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "machine/compress_archive.h"
#include "machine/extract_archive.h"
#include "platform/testing/test_platform.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvelix;

// 120 text-like files of 300 KB and 28 random ones of 500 KB, in 12 folders.
void make_tree(const fs::path& root) {
  std::mt19937 random(42);
  const char* words[] = {"service ", "adapter ", "driver ", "route ", "status ", "device ", "\r\n", "0x1F "};
  for (int i = 0; i < 148; ++i) {
    std::string content;
    if (i < 120) {
      while (content.size() < 300'000) content += words[random() % 8];
    } else {
      content.resize(500'000);
      for (auto& byte : content) byte = static_cast<char>(random() & 0xFF);
    }
    test_support::write_file(root / ("folder" + std::to_string(i % 12)) / ("file" + std::to_string(i) + ".dat"),
                             content);
  }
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
  }
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void run_tool(const std::string& command) {
  if (std::system((command + " >/dev/null").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void BM_Compress(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    if (!machine::compress_archive(*f.platform->file_system, "C:\\tree", "C:\\ours.7z")) state.SkipWithError("failed");
  }
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(f.drive / "ours.7z"));
}

void BM_SevenZipCompress(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    fs::remove(f.drive / "tool.7z");
    run_tool("cd '" + (f.drive / "tree").string() + "' && 7z a -t7z -m0=lzma2 -ms=off '" +
             (f.drive / "tool.7z").string() + "' .");
  }
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(f.drive / "tool.7z"));
}

void BM_Extract(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    fs::remove_all(f.drive / "ours-out");
    if (!machine::extract_archive(*f.platform->file_system, "C:\\ours.7z", "C:\\ours-out")) {
      state.SkipWithError("failed");
    }
  }
}

void BM_SevenZipExtract(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    fs::remove_all(f.drive / "tool-out");
    run_tool("7z x -y -o'" + (f.drive / "tool-out").string() + "' '" + (f.drive / "ours.7z").string() + "'");
  }
}

BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SevenZipCompress)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SevenZipExtract)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
