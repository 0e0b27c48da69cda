// compress of a 50 MB tree and of one 200 MB text-like file, and extract of
// the tree's archive and of an archive of 20,000 small files in one folder,
// against `7z a -t7z -m0=lzma2 -ms=off` (its own threads) and `7z x` of the
// same input on the same disk in the same run.
// Reports each time, the archive sizes and the peak memory of this process.
// Also the header read of forged headers that grow (many entries, many
// padding properties, plain and packed) beside `7z l` of the same archives.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "archive/header_reader.h"
#include "archive_inputs.h"
#include "machine/compress_archive.h"
#include "machine/extract_archive.h"
#include "platform/testing/test_platform.h"
#include "support/files.h"
#include "support/forged_seven_zip.h"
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

// A test platform in a folder of its own, its drive C: on disk.
struct TestDrive {
  test_support::TempFolder folder;
  std::shared_ptr<platform::Platform> platform;
  fs::path drive;

  TestDrive() {
    auto made = platform::make_test_platform(folder.path());
    if (!made) throw std::runtime_error(made.error());
    platform = std::make_shared<platform::Platform>(std::move(*made));
    drive = folder.path() / "windows-drives" / "C";
    fs::create_directories(drive);
  }
};

struct Fixture : TestDrive {
  Fixture() {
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

// Forged headers of 20,000 x 2^n entries and as many padding properties
// (plain), or of 4,000 entries and 375,000 x 2^n padding properties, LZMA2
// packed in an archive of a 60th of the header (packed); arguments: 0 plain,
// 1 packed; n.
struct CostlyArchive {
  std::string name;
  std::size_t header_bytes = 0;
};

CostlyArchive costly_archive(const fs::path& drive, std::int64_t packed, std::int64_t n) {
  const std::string name = std::string(packed != 0 ? "packed" : "plain") + std::to_string(n) + ".7z";
  const std::uint64_t scale = std::uint64_t{1} << n;
  const std::string header = packed != 0 ? test_support::costly_header(4'000, 375'000 * scale)
                                         : test_support::costly_header(20'000 * scale, 20'000 * scale);
  if (!fs::exists(drive / name)) {
    test_support::write_file(drive / name, packed != 0
                                               ? test_support::packed_header_archive(header, true, header.size() / 60)
                                               : test_support::forged_archive(header));
  }
  return {name, header.size()};
}

TestDrive& header_fixture() {
  static TestDrive shared;
  return shared;
}

void BM_ReadCostlyHeader(benchmark::State& state) {
  auto& f = header_fixture();
  const auto archive = costly_archive(f.drive, state.range(0), state.range(1));
  for (auto _ : state) {
    auto file = f.platform->file_system->open_reader("C:\\" + archive.name);
    if (!file) state.SkipWithError("no archive");
    const auto header = archive::read_header(**file, archive.name);
    if (header || header.error() != "7z error: the archive is damaged: the entries have no names") {
      state.SkipWithError("not the answer expected");
    }
  }
  state.counters["header_bytes"] = static_cast<double>(archive.header_bytes);
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(f.drive / archive.name));
}

void BM_SevenZipListCostlyHeader(benchmark::State& state) {
  auto& f = header_fixture();
  const auto archive = costly_archive(f.drive, state.range(0), state.range(1));
  for (auto _ : state) {
    // Its answer for a header without names is not ours to judge.
    (void)std::system(("7z l '" + (f.drive / archive.name).string() + "' >/dev/null 2>&1").c_str());
  }
  state.counters["header_bytes"] = static_cast<double>(archive.header_bytes);
}

BENCHMARK(BM_ReadCostlyHeader)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_SevenZipListCostlyHeader)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// A packed header of thousands x the argument nameless entries, in an
// archive of a 62nd of the header's size (the most a packed header may
// unpack to is 64 times the archive). Run one at a time: the peak is the
// process's.
void BM_ReadNamelessEntries(benchmark::State& state) {
  auto& f = header_fixture();
  const std::string name = "nameless" + std::to_string(state.range(0)) + ".7z";
  const std::string header = test_support::nameless_entries_header(static_cast<std::uint64_t>(state.range(0)) * 1000);
  test_support::write_file(f.drive / name, test_support::packed_header_archive(header, true, header.size() / 62));
  std::string answer;
  for (auto _ : state) {
    auto file = f.platform->file_system->open_reader("C:\\" + name);
    if (!file) state.SkipWithError("no archive");
    const auto read = archive::read_header(**file, name);
    answer = read ? std::to_string(read->entries.size()) + " entries" : read.error();
  }
  state.SetLabel(answer);
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(f.drive / name));
  state.counters["peak_bytes"] = peak_bytes();
}

BENCHMARK(BM_ReadNamelessEntries)
    ->Arg(500)
    ->Arg(4'000)
    ->Arg(16'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK(BM_Compress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SevenZipCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Extract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SevenZipExtract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
