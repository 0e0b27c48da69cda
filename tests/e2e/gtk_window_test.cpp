// The built host in its real window: under a private X server, with the
// gtk backend, it shows its own shell page, keeps a cached web package in
// service when the API has nothing newer, that package's script reaches
// the host's commands through the page bridge, and a close ends it on time
// whatever its web-package check waits on.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "core/digest.h"
#include "core/runtime_config.h"
#include "host_process.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/fake_api_server.h"
#include "support/hung_api_server.h"
#include "support/network_namespace.h"
#include "support/skip_or_fail.h"
#include "support/x_screenshot.h"
#include "support/x_windows.h"
#include "support/xvfb_server.h"
#include "web_runtime/cache_slots.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::e2e {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);

// Writes the start page into the staging slot and activates it, as a
// finished download would.
void install_package(const std::filesystem::path& root, const std::string& index_html) {
  const auto staging = root / web_runtime::kStagingSlot;
  std::filesystem::create_directories(staging);
  std::ofstream(staging / web_runtime::kStartPage) << index_html;
  ASSERT_TRUE(web_runtime::activate_web_package(root, "9.9.9-e2e"));
  ASSERT_TRUE(web_runtime::is_valid_cache_dir(root / web_runtime::kActiveSlot));
}

// The page tells it ran by storing one record with what the host answered;
// telemetry opens on its own thread, so the append is retried until the
// store takes it.
const char* const kPackagePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>cached package</title>
<script id="runtime-config" type="application/json">__APP_RUNTIME_CONFIG__</script>
</head>
<body style="margin:0;background:#1f7a4d;color:#fff;font:32px sans-serif">
<h1 style="padding:40px">cached package</h1>
<script>
const host = window.__host;
async function store(record) {
  for (let attempt = 0; attempt < 150; ++attempt) {
    try { await host.invoke('telemetry_append', { events: [record] }); return; } catch (e) {}
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}
// A second start with a deep link reaches this page as "client-launch".
host.listen('client-launch', async () => {
  const launch = await host.invoke('take_client_launch', {});
  await store({ event_id: 'e2e-launch-' + Date.now(), occurred_at: Date.now() * 1000, event: 'e2e.client.launch',
                level: 'info', module: 'e2e.package', message: 'client launch',
                order_id: launch && launch.orderId, wrong_client: launch && launch.wrongClient });
});
(async () => {
  await host.invoke('telemetry_page_ready', {});
  await new Promise((resolve) => setTimeout(resolve, 300));
  const color = await host.invoke('get_env', { key: 'WEBVIEW2_DEFAULT_BACKGROUND_COLOR' });
  let region = null;
  try { region = JSON.parse(document.getElementById('runtime-config').textContent).region; } catch (e) { region = 'unparsed'; }
  const record = {
    event_id: 'e2e-package-' + Date.now(),
    occurred_at: Date.now() * 1000,
    event: 'e2e.package.loaded',
    level: 'info',
    module: 'e2e.package',
    message: 'package loaded',
    background_color: color,
    config_region: region,
  };
  await store(record);
})();
</script>
</body></html>
)HTML";

std::optional<core::Json> wait_for_record(const std::filesystem::path& telemetry, const std::string& event) {
  std::optional<core::Json> found;
  test_support::eventually(
      [&] {
        for (auto& record : stored_record_bodies(telemetry)) {
          if (record.value("event", "") != event) continue;
          found = std::move(record);
          return true;
        }
        return false;
      },
      kPatience, std::chrono::milliseconds(200));
  return found;
}

std::string event_names(const std::filesystem::path& telemetry) {
  std::string names;
  for (const auto& record : stored_record_bodies(telemetry)) names += record.value("event", "?") + "\n";
  return names;
}

TEST(GtkWindow, CachedPackageRunsInTheWindowAndReachesTheHost) {
  auto xvfb = test_support::XvfbServer::start();
  if (!xvfb) TARVELIX_SKIP_OR_FAIL("no X server for the window: " + xvfb.error());

  const auto artifacts = std::filesystem::path(test_support::build_paths::binary_dir) / "test-artifacts" / "e2e";
  // While the check is unanswered the shell page is what the window shows;
  // the picture is taken then, for whoever reads a failure.
  std::atomic<bool> shell_captured = false;
  test_support::FakeApiServer api(test_support::kFixedApiPort);
  api.route("GET", "/web/web-version/checkUpdate", [&](const test_support::FakeRequest&) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // lets the page paint
    shell_captured = test_support::capture_display(xvfb->display(), artifacts / "shell.png").has_value();
    test_support::FakeReply nothing_newer;
    nothing_newer.status = 204;
    return nothing_newer;
  });

  HostFolders folders("gtk-window");
  core::RuntimeConfig config;
  config.clientMode = "business";
  config.region = "oversea";
  const auto app_data = folders.data / "tarvelix";
  ASSERT_NO_FATAL_FAILURE(install_package(app_data / web_runtime::cache_key_for(config), kPackagePage));
  const auto telemetry = app_data / "telemetry";

  HostProcess host(test_host(), folders, {}, {"TARVELIX_SHELL", "DISPLAY=" + xvfb->display()});

  // The shell page's bootstrap run is what stores this.
  ASSERT_TRUE(wait_for_record(telemetry, "startup.runtime.started"))
      << "the shell page did not start the bootstrap; stored:\n"
      << event_names(telemetry);
  const auto loaded = wait_for_record(telemetry, "e2e.package.loaded");
  if (auto shot = test_support::capture_display(xvfb->display(), artifacts / "package.png"); !shot) {
    ADD_FAILURE() << "package screenshot: " << shot.error();
  }
  ASSERT_TRUE(loaded) << "the cached package did not report; stored:\n" << event_names(telemetry);
  EXPECT_EQ(loaded->value("background_color", ""), "FFF7F8FF");
  EXPECT_EQ(loaded->value("config_region", ""), "oversea") << "the start page did not get the runtime settings";
  EXPECT_EQ(loaded->value("source", ""), "web");

  bool asked = false;
  for (const auto& request : api.requests()) asked = asked || request.path == "/web/web-version/checkUpdate";
  EXPECT_TRUE(asked) << "the host did not ask for a newer package";
  EXPECT_TRUE(shell_captured) << "no screenshot of the shell page";
  const auto version =
      web_runtime::read_slot_version(app_data / web_runtime::cache_key_for(config) / web_runtime::kActiveSlot);
  EXPECT_EQ(version.value_or(""), "9.9.9-e2e") << "the cached package was not kept";

  // A second start hands its deep link to the running window and ends.
  const std::string target =
      "--tarvelix-target=" + core::to_hex_lower(core::sha256(core::as_bytes("business:oversea:normal"))).substr(0, 16);
  HostProcess second(test_host(), folders, {target, "tarvelix-tech-global://open?orderId=A1-23"},
                     {"TARVELIX_SHELL", "DISPLAY=" + xvfb->display()});
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(30)), 0);
  const auto launch = wait_for_record(telemetry, "e2e.client.launch");
  ASSERT_TRUE(launch) << "the page did not hear of the second start; stored:\n" << event_names(telemetry);
  EXPECT_EQ(launch->value("order_id", ""), "A1-23");
  EXPECT_EQ(launch->value("wrong_client", true), false);
}

// The user closes the window while the shell page's web-package check
// waits on an API server that accepts and never answers, or on an address
// that drops its packets: the window leaves the screen within 1 s, the
// process within 3 s.
TEST(GtkWindow, ACloseEndsTheHostOnTimeWhileTheWebCheckHangs) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  ASSERT_TRUE(test_support::in_own_network_namespace());
  auto xvfb = test_support::XvfbServer::start();
  if (!xvfb) TARVELIX_SKIP_OR_FAIL("no X server for the window: " + xvfb.error());
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "packets dropped" : "server silent");
    const test_support::HungApiServer hung(dropped, test_support::kFixedApiPort, "/web/web-version/checkUpdate");
    ASSERT_TRUE(hung.made()) << "cannot route the API port to nowhere";
    HostFolders folders("gtk-close");
    const auto telemetry = folders.data / "tarvelix" / "telemetry";
    HostProcess host(test_host(), folders, {}, {"TARVELIX_SHELL", "DISPLAY=" + xvfb->display()});
    std::optional<unsigned long> window;
    ASSERT_TRUE(test_support::eventually(
        [&] { return (window = test_support::shown_window_of(xvfb->display(), host.pid())).has_value(); }, kPatience,
        std::chrono::milliseconds(50)));
    ASSERT_TRUE(wait_for_record(telemetry, "startup.runtime.web.check.started"))
        << "the shell page did not start the check; stored:\n"
        << event_names(telemetry);

    ASSERT_TRUE(test_support::ask_window_to_close(xvfb->display(), *window));
    const auto closed = Clock::now();
    ASSERT_TRUE(test_support::eventually([&] { return !test_support::window_shown(xvfb->display(), *window); }, 10s,
                                         std::chrono::milliseconds(10)));
    EXPECT_LT(Clock::now() - closed, 1s) << "the window stayed on screen";
    EXPECT_EQ(host.wait_exit(10s), 0);
    EXPECT_LT(Clock::now() - closed, 3s) << "the process outlived the close";
  }
}

}  // namespace
}  // namespace tarvelix::e2e
