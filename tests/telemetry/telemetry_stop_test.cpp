// Stopping telemetry: its start-up and upload threads are joined, an upload
// the server holds is abandoned, and no thread starts afterwards. The host
// stops the process's telemetry this way before it returns from main, so that
// none of these threads still uses OpenSSL or libcurl during static destruction.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "support/fake_api_server.h"
#include "support/held_answers.h"
#include "telemetry/telemetry_startup.h"
#include "telemetry_test_support.h"

namespace tarvelix::telemetry {
namespace {

using namespace test_support;
using std::chrono::seconds;

// This process's start-up and upload threads, by the names the OS keeps (the
// first 15 bytes). The store's writer is not among them: it waits idle on its
// queue once the shutdown routine has flushed it, and ends with the store.
std::vector<std::string> telemetry_threads() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && (name == "telemetry-init" || name == "telemetry-uploa")) names.push_back(name);
  }
  return names;
}

TEST(TelemetryStop, JoinsItsThreadsWhileTheServerHoldsAnUpload) {
  TempFolder folder;
  test_support::FakeApiServer api;
  HeldAnswers held;
  api.on_batch(held.handler());
  auto options = test_options(folder.path());
  // Only the stop can end the held request.
  options.upload.request_timeout = std::chrono::minutes(5);
  Telemetry telemetry(options);
  telemetry_page_ready(telemetry, test_host(folder.path()), test_config(api.base_url()));
  ASSERT_TRUE(api.wait_for_batches(1, seconds(10)));
  ASSERT_FALSE(telemetry_threads().empty());

  auto stopped = std::async(std::launch::async, [&] { telemetry.stop(); });
  const bool stopped_while_held = stopped.wait_for(seconds(10)) == std::future_status::ready;
  held.release();  // a stop that waits for the answer ends now, failing below
  stopped.wait();
  EXPECT_TRUE(stopped_while_held) << "the stop waited for the server's answer";
  EXPECT_EQ(telemetry_threads(), std::vector<std::string>{});

  auto late = telemetry.start_thread({"telemetry-late"}, [] {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "telemetry is stopped: telemetry-late does not start");
}

TEST(TelemetryStop, StopBeforeStartUpLeavesTheStartUpToTheEarlyLog) {
  TempFolder folder;
  Telemetry telemetry(test_options(folder.path()));
  telemetry.stop();
  telemetry_page_ready(telemetry, test_host(folder.path()), test_config());
  EXPECT_EQ(telemetry_threads(), std::vector<std::string>{});
  EXPECT_FALSE(telemetry.published_store().is_filled());
  const auto lines = read_json_lines(telemetry.early_log_path());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().value("event", ""), "telemetry.initialization.failed");
  EXPECT_EQ(lines.front().value("error_message", ""), "telemetry is stopped: telemetry-init does not start");
}

}  // namespace
}  // namespace tarvelix::telemetry
