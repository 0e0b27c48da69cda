// The package stage end to end: download over loopback TLS with the digest
// computed as the bytes arrive, verification, extraction of 2,000 files and
// activation, against `sha256sum` plus `unzip` of the same archive on the
// same disk. Reports both times and their ratio (ours / tools).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "core/digest.h"
#include "platform/known_folders.h"
#include "platform/testing/fixed_known_folders.h"
#include "support/fake_https_server.h"
#include "web_runtime/cache_slots.h"
#include "web_runtime/package_download.h"
#include "web_runtime/web_runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvelix;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 13'500;  // text-like content: about 20 MB once deflated

// A shell that only has to exist: events and navigation go nowhere.
class SilentShell : public shell::Shell {
 public:
  explicit SilentShell(const fs::path& data)
      : Shell(
            shell::AppConfig{
                .product_name = "bench", .version = "0", .identifier = "bench", .windows = {}, .updater_endpoints = {}},
            platform::make_fixed_known_folders(data, data)) {}
  int run() override { return 0; }
  void emit(std::string_view, const core::Json&) override {}
  std::expected<void, std::string> navigate(std::string_view, std::string_view) override { return {}; }
  std::expected<void, std::string> window_action(std::string_view, shell::WindowAction) override { return {}; }
  bool has_window(std::string_view) const override { return true; }
  std::expected<std::uint64_t, std::string> native_window(std::string_view) const override { return 1; }
  std::expected<std::string, std::string> window_title(std::string_view) const override { return "bench"; }
  void exit(int) override {}
  void run_on_main_thread(std::function<void()> task) override { task(); }
  std::expected<std::shared_ptr<shell::Channel>, std::string> channel_from_argument(const core::Json&) override {
    return std::unexpected(std::string("none"));
  }
};

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string make_package(const fs::path& work) {
  const fs::path tree = work / "tree";
  std::mt19937 random(7);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ;{}()=.,\n";
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file =
        i == 0 ? tree / "index.html" : tree / ("assets/d" + std::to_string(i % 40)) / ("f" + std::to_string(i) + ".js");
    fs::create_directories(file.parent_path());
    std::string content(kFileBytes, ' ');
    for (char& c : content) c = alphabet[random() % alphabet.size()];
    std::ofstream(file, std::ios::binary) << content;
  }
  const fs::path archive = work / "package.zip";
  run("cd '" + tree.string() + "' && zip -q -r '" + archive.string() + "' .");
  std::ifstream in(archive, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_PackageStageAgainstTools(benchmark::State& state) {
  const fs::path work = fs::temp_directory_path() / "tarvelix-web-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string package = make_package(work);
  test_support::FakeHttpsServer server(work);
  server.route("/package.zip", [&package] { return test_support::HttpsReply::body(package); });

  SilentShell app(work / "data");
  telemetry::Telemetry telemetry;  // its start-up phases stay in the buffer
  core::RuntimeConfig config;
  config.brandName = "bench";
  auto runtime = web_runtime::create_web_runtime(config);
  runtime->fetch.ca_bundle = server.certificate_file();
  if (!web_runtime::init_cache_paths(app, *runtime)) throw std::runtime_error("cache paths");
  const web_runtime::WebVersion published{"1.0.0", server.url("/package.zip"),
                                          core::to_hex_lower(core::sha256(core::as_bytes(package)))};
  const fs::path root = *web_runtime::cache_root(*runtime);
  const std::string tools = "sha256sum '" + (work / "package.zip").string() + "' > /dev/null && unzip -q -o '" +
                            (work / "package.zip").string() + "' -d '" + (work / "unzipped").string() + "'";

  double ours_total = 0, tools_total = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    fs::remove_all(work / "unzipped");
    run("sync");
    const auto ours_start = Clock::now();
    if (auto stage = web_runtime::download_web_package(telemetry, *app.handle(), *runtime, published, {}); !stage) {
      state.SkipWithError(stage.error().c_str());
      break;
    }
    const double ours = std::chrono::duration<double>(Clock::now() - ours_start).count();
    run("sync");
    const auto tools_start = Clock::now();
    run(tools);
    const double by_tools = std::chrono::duration<double>(Clock::now() - tools_start).count();
    state.SetIterationTime(ours);
    ours_total += ours;
    tools_total += by_tools;
  }
  state.counters["archive_MB"] = static_cast<double>(package.size()) / 1e6;
  state.counters["ours_ms"] = benchmark::Counter(ours_total * 1000, benchmark::Counter::kAvgIterations);
  state.counters["tools_ms"] = benchmark::Counter(tools_total * 1000, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = tools_total > 0 ? ours_total / tools_total : 0;
  fs::remove_all(work);
}
BENCHMARK(BM_PackageStageAgainstTools)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
