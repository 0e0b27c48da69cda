#include "web_runtime/refresh.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/digest.h"
#include "support/fake_api_server.h"
#include "support/fake_https_server.h"
#include "support/held_answers.h"
#include "web_runtime/cache_slots.h"
#include "web_runtime/scheme_serving.h"
#include "web_runtime_test_support.h"

namespace tarvelix::web_runtime {
namespace {

using namespace test_support;
namespace fs = std::filesystem;
using test_support::FakeApiServer;
using test_support::FakeReply;
using test_support::FakeRequest;
using test_support::HttpsReply;

constexpr const char* kCheckPath = "/web/web-version/checkUpdate";
constexpr const char* kPackagePath = "/packages/web.zip";
constexpr const char* kStartPage =
    R"(<script id="runtime-config" type="application/json">__APP_RUNTIME_CONFIG__</script>)";

FakeReply status_reply(int status) {
  FakeReply reply;
  reply.status = status;
  return reply;
}

std::string sha256_hex(const std::string& bytes) { return core::to_hex_lower(core::sha256(core::as_bytes(bytes))); }

class RefreshTest : public ::testing::Test {
 public:  // the failure table arranges each case on the fixture
  void SetUp() override {
    runtime->fetch.ca_bundle = packages.certificate_file();
    ASSERT_TRUE(init_cache_paths(app, *runtime));
    root = *cache_root(*runtime);
    app.register_uri_scheme(runtime->scheme, make_scheme_handler(runtime));
  }

  // A real package archive made by Python's zipfile.
  std::string make_package(const std::string& marker) {
    const fs::path archive = folder.path() / ("package-" + marker + ".zip");
    make_zip(archive, {{"index.html", kStartPage + std::string("<!--") + marker + "-->", {}, {}},
                       {"assets/app.js", "console.log('" + marker + "')", {}, {}}});
    return read_file(archive);
  }

  void publish(const std::string& version, const std::string& sha256, const std::string& url) {
    const core::Json body = {{"version", version}, {"url", url}, {"sha256", sha256}};
    api.route("GET", kCheckPath, [text = body.dump()](const FakeRequest&) {
      FakeReply reply;
      reply.body = text;
      return reply;
    });
  }

  void publish_package(const std::string& version, const std::string& bytes) {
    publish(version, sha256_hex(bytes), packages.url(kPackagePath));
    packages.route(kPackagePath, [bytes] { return HttpsReply::body(bytes); });
  }

  void install_previous_package() {
    make_valid_slot(root / kActiveSlot, "1.0.0", std::string(kStartPage) + "<!--previous-->");
  }

  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& record : recorded.records())
      if (record.level == "warn" || record.level == "error") out.push_back(record.message);
    return out;
  }

  // The root of the private origin, where the main window is sent.
  std::string served_start_page() { return body_text(app.request(runtime->scheme + "://localhost/")); }

  std::vector<core::Json> downloading_states() {
    std::vector<core::Json> out;
    for (const auto& state : app.bootstrap_states())
      if (state["kind"] == "downloading") out.push_back(state);
    return out;
  }

  TempFolder folder;
  RecordedTelemetry recorded{folder.path()};
  FakeApiServer api;
  test_support::FakeHttpsServer packages{folder.path()};
  RecordingShell app{folder.path()};
  // Trailing slashes of the configured base address are dropped.
  std::shared_ptr<WebRuntime> runtime = create_web_runtime(full_test_config(api.base_url() + "//"));
  fs::path root;
  core::TaskRuntime tasks;
  core::BackgroundWork work{tasks};  // last: its runs end before the rest goes
};

TEST_F(RefreshTest, InstallsPublishedPackageAndSendsMainWindowToIt) {
  const std::string package = make_package("fresh");
  publish_package("2.0.0", package);

  refresh_web_runtime(recorded.telemetry(), *app.handle(), *runtime, {});

  // The origin's root, not "/index.html": the web interface's router starts at "/".
  EXPECT_EQ(app.navigations(), std::vector<std::string>{"http://" + runtime->scheme + ".localhost/"});
  EXPECT_EQ(api.requests().at(0).path, kCheckPath);
  const std::string page = served_start_page();
  EXPECT_NE(page.find("<!--fresh-->"), std::string::npos);
  EXPECT_NE(page.find(R"("baseApiUrl":")" + runtime->config.baseApiUrl + "\""), std::string::npos);
  EXPECT_EQ(page.find("__APP_RUNTIME_CONFIG__"), std::string::npos);
  EXPECT_EQ(*read_slot_version(root / kActiveSlot), "2.0.0");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(root)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"0"});

  const auto states = app.bootstrap_states();
  ASSERT_GE(states.size(), 3U);
  EXPECT_EQ(
      states.front(),
      core::parse_json(R"({"kind":"checking","brandName":"Tarvelix Technician","version":null,"progress":null})"));
  EXPECT_EQ(states[1]["kind"], "downloading");
  EXPECT_EQ(states[1]["version"], "2.0.0");
  EXPECT_EQ(states[1]["progress"], 0.0);
  EXPECT_EQ(states.back()["progress"], 100.0);
  EXPECT_TRUE(warnings().empty());

  std::vector<std::string> marks;
  for (const auto& record : recorded.records())
    if (record.module == "startup") marks.push_back(record.name);
  EXPECT_EQ(marks, (std::vector<std::string>{
                       "startup.runtime.started", "startup.runtime.cache.checked", "startup.runtime.web.check.started",
                       "startup.runtime.web.check.finished", "startup.runtime.package.started",
                       "startup.runtime.package.transfer.finished", "startup.runtime.package.extract.finished",
                       "startup.runtime.package.finished", "startup.runtime.navigate.started"}));
  EXPECT_EQ(recorded.named("startup.runtime.cache.checked").at(0).fields["hasCache"], false);
  EXPECT_EQ(recorded.named("startup.runtime.package.transfer.finished").at(0).fields["bytes"], package.size());
  const auto finished = recorded.named("startup.runtime.package.finished").at(0).fields;
  EXPECT_EQ(finished["success"], true);
  EXPECT_TRUE(finished["error"].is_null());
  EXPECT_TRUE(finished.contains("duration_ms"));
  EXPECT_EQ(recorded.named("startup.runtime.package.started").at(0).fields["version"], "2.0.0");
}

TEST_F(RefreshTest, PublishedVersionAlreadyActiveIsNotDownloaded) {
  make_valid_slot(root / kActiveSlot, "2.0.0\n", std::string(kStartPage) + "<!--cached-->");
  publish_package("2.0.0", make_package("unused"));

  refresh_web_runtime(recorded.telemetry(), *app.handle(), *runtime, {});

  EXPECT_TRUE(packages.requested_paths().empty());
  EXPECT_EQ(app.navigations().size(), 1U);
  EXPECT_NE(served_start_page().find("<!--cached-->"), std::string::npos);
  EXPECT_EQ(app.bootstrap_states().size(), 1U);
}

TEST_F(RefreshTest, UpperCasePublishedDigestMatches) {
  const std::string package = make_package("upper");
  std::string digest = sha256_hex(package);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish("3.0.0", digest, packages.url(kPackagePath));
  packages.route(kPackagePath, [package] { return HttpsReply::body(package); });

  refresh_web_runtime(recorded.telemetry(), *app.handle(), *runtime, {});

  EXPECT_EQ(*read_slot_version(root / kActiveSlot), "3.0.0");
  EXPECT_TRUE(warnings().empty());
}

// Every failure leaves the previous package in service, or the "error"
// state when there is none, with the failure recorded.
TEST_F(RefreshTest, FailuresKeepLastGoodPackage) {
  struct Case {
    const char* what;
    std::function<void(RefreshTest&)> arrange;
    std::string message;  // exact, or a prefix when it ends with "..."
    std::vector<std::string> left_in_cache = {};
  };
  const std::string package = make_package("new");
  const std::string published = packages.url(kPackagePath);
  const std::vector<Case> cases = {
      {"204 from the version check",
       [](RefreshTest& t) { t.api.route("GET", kCheckPath, [](const FakeRequest&) { return status_reply(204); }); },
       "[WEB_RUNTIME] web check failed: no published web version"},
      {"500 from the version check",
       [](RefreshTest& t) {
         t.api.route("GET", kCheckPath, [](const FakeRequest&) { return FakeReply::json(500, {{"error", "down"}}); });
       },
       "[WEB_RUNTIME] web check failed: HTTP status server error (500)"},
      {"metadata with a plain http address",
       [&](RefreshTest& t) { t.publish("2.0.0", sha256_hex(package), "http://127.0.0.1:1/p.zip"); },
       "[WEB_RUNTIME] web check failed: invalid web version metadata"},
      {"metadata with a short digest", [&](RefreshTest& t) { t.publish("2.0.0", std::string(63, 'a'), published); },
       "[WEB_RUNTIME] web check failed: invalid web version metadata"},
      {"body that is no version record",
       [](RefreshTest& t) {
         t.api.route("GET", kCheckPath, [](const FakeRequest&) { return FakeReply::json(200, {{"version", "2"}}); });
       },
       "[WEB_RUNTIME] web check failed: error decoding response body: missing field `url` at line 1 column 15"},
      {"digest mismatch",
       [&](RefreshTest& t) {
         t.publish(std::string("2.0.0"), sha256_hex(package + "x"), published);
         t.packages.route(kPackagePath, [package] { return HttpsReply::body(package); });
       },
       "[WEB_RUNTIME] web update failed: web package sha256 mismatch"},
      {"download cut off half way",
       [&](RefreshTest& t) {
         t.publish_package("2.0.0", package);
         t.packages.route(kPackagePath, [package] {
           HttpsReply reply = HttpsReply::body(package.substr(0, package.size() / 2));
           reply.declared_length = package.size();
           return reply;
         });
       },
       "[WEB_RUNTIME] web update failed: transfer closed with ...",
       {"3"}},
      {"500 from the package server",
       [&](RefreshTest& t) {
         t.publish_package("2.0.0", package);
         t.packages.route(kPackagePath, [] { return HttpsReply{.status = 500, .chunks = {"oops"}}; });
       },
       "[WEB_RUNTIME] web update failed: HTTP status server error (500)"},
      {"package over the size limit",
       [&](RefreshTest& t) {
         t.publish_package("2.0.0", package);
         t.runtime->fetch.max_package_bytes = 100;
       },
       "[WEB_RUNTIME] web update failed: web package exceeds the size limit of 100 bytes"},
      {"package over the size limit without a declared length",
       [&](RefreshTest& t) {
         t.publish_package("2.0.0", package);
         t.packages.route(kPackagePath, [package] {
           HttpsReply reply = HttpsReply::body(package);
           reply.omit_length = true;
           return reply;
         });
         t.runtime->fetch.max_package_bytes = 100;
       },
       "[WEB_RUNTIME] web update failed: web package exceeds the size limit of 100 bytes",
       {"3"}},
      {"archive that is no ZIP",
       [&](RefreshTest& t) { t.publish_package("2.0.0", "plain text, verified but no archive"); },
       "[WEB_RUNTIME] web update failed: Not a zip archive"},
      {"archive without a start page",
       [&](RefreshTest& t) {
         const fs::path archive = t.folder.path() / "no-start.zip";
         make_zip(archive, {{"app.js", "x", {}, {}}});
         t.publish_package("2.0.0", read_file(archive));
       },
       "[WEB_RUNTIME] web update failed: web package has no root index.html"},
      {"server certificate not trusted",
       [&](RefreshTest& t) {
         t.publish_package("2.0.0", package);
         t.runtime->fetch.ca_bundle = t.folder.path() / "no-such-bundle.pem";
       },
       "[WEB_RUNTIME] web update failed: ..."},
      {"redirect away from https",
       [&](RefreshTest& t) {
         t.publish_package("2.0.0", package);
         const std::string target = "http://127.0.0.1:" + std::to_string(t.packages.port()) + "/plain.zip";
         t.packages.route(kPackagePath, [target] {
           return HttpsReply{.status = 302, .chunks = {}, .headers = {{"Location", target}}};
         });
       },
       "[WEB_RUNTIME] web update failed: ..."},
  };

  for (const bool with_previous : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (with_previous ? " (previous package)" : " (no package yet)"));
      RefreshTest& t = *this;
      fs::remove_all(root);
      if (with_previous) install_previous_package();
      const std::size_t navigations_before = app.navigations().size();
      const std::size_t warnings_before = warnings().size();
      c.arrange(t);

      refresh_web_runtime(recorded.telemetry(), *app.handle(), *runtime, {});

      const auto all_warnings = warnings();
      ASSERT_EQ(all_warnings.size(), warnings_before + 1);
      const std::string& message = all_warnings.back();
      if (c.message.ends_with("...")) {
        EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << message;
        EXPECT_GT(message.size(), c.message.size() - 3) << message;
      } else {
        EXPECT_EQ(message, c.message);
      }
      const auto last_state = app.bootstrap_states().back();
      if (with_previous) {
        EXPECT_EQ(app.navigations().size(), navigations_before + 1);
        EXPECT_NE(last_state["kind"], "error");
        EXPECT_NE(served_start_page().find("<!--previous-->"), std::string::npos);
        EXPECT_EQ(*read_slot_version(root / kActiveSlot), "1.0.0");
      } else {
        EXPECT_EQ(app.navigations().size(), navigations_before);
        EXPECT_EQ(last_state["kind"], "error");
        EXPECT_TRUE(last_state["version"].is_null());
        EXPECT_TRUE(last_state["progress"].is_null());
      }
      std::set<std::string> left;
      for (const auto& entry : fs::directory_iterator(root)) left.insert(entry.path().filename().string());
      std::set<std::string> expected(c.left_in_cache.begin(), c.left_in_cache.end());
      if (with_previous) expected.insert("0");
      EXPECT_EQ(left, expected);

      // The next run settles what the failed one left and keeps serving.
      runtime->fetch.max_package_bytes = FetchSettings{}.max_package_bytes;
      runtime->fetch.ca_bundle = packages.certificate_file();
      api.route("GET", kCheckPath, [](const FakeRequest&) { return status_reply(204); });
      refresh_web_runtime(recorded.telemetry(), *app.handle(), *runtime, {});
      EXPECT_FALSE(fs::exists(root / kDownloadFile));
      EXPECT_EQ(has_valid_active_cache(*runtime), with_previous);
    }
  }
}

TEST_F(RefreshTest, UnreachableApiServerFallsBackToCache) {
  auto config = runtime->config;
  config.baseApiUrl = "http://127.0.0.1:1";  // nothing listens there
  auto unreachable = create_web_runtime(config);
  ASSERT_TRUE(init_cache_paths(app, *unreachable));
  install_previous_package();

  refresh_web_runtime(recorded.telemetry(), *app.handle(), *unreachable, {});

  const auto failures = recorded.named("native.web_runtime.web.runtime.web.check.failed");
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].level, "warn");
  EXPECT_TRUE(failures[0].message.starts_with("[WEB_RUNTIME] web check failed: ")) << failures[0].message;
  const auto check = recorded.named("startup.runtime.web.check.finished").at(0).fields;
  EXPECT_EQ(check["success"], false);
  EXPECT_EQ(check["error"], failures[0].message.substr(std::string("[WEB_RUNTIME] web check failed: ").size()));
  EXPECT_EQ(app.navigations().size(), 1U);
}

TEST_F(RefreshTest, ProgressFollowsDeclaredLength) {
  const std::string body(1000, 'z');
  publish("2.0.0", sha256_hex(body), packages.url(kPackagePath));
  packages.route(kPackagePath, [body] {
    return HttpsReply{.status = 200,
                      .chunks = {body.substr(0, 400), body.substr(400, 400), body.substr(800)},
                      .pause_between_chunks = std::chrono::milliseconds(100)};
  });

  refresh_web_runtime(recorded.telemetry(), *app.handle(), *runtime, {});

  std::vector<double> progress;
  for (const auto& state : downloading_states()) progress.push_back(state["progress"].get<double>());
  EXPECT_EQ(progress, (std::vector<double>{0, 40, 80, 100}));
}

TEST_F(RefreshTest, UnknownLengthReportsNoProgress) {
  const std::string package = make_package("unsized");
  publish_package("2.0.0", package);
  packages.route(kPackagePath, [package] {
    HttpsReply reply = HttpsReply::body(package);
    reply.omit_length = true;
    return reply;
  });

  refresh_web_runtime(recorded.telemetry(), *app.handle(), *runtime, {});

  const auto states = downloading_states();
  ASSERT_FALSE(states.empty());
  for (const auto& state : states) {
    EXPECT_TRUE(state["progress"].is_null());
    EXPECT_EQ(state["version"], "2.0.0");
  }
  EXPECT_EQ(*read_slot_version(root / kActiveSlot), "2.0.0");
}

TEST_F(RefreshTest, StalledDownloadEndsByIdleLimit) {
  const std::string package = make_package("stalled");
  publish_package("2.0.0", package);
  packages.route(kPackagePath, [package] {
    return HttpsReply{.status = 200,
                      .chunks = {"", package},  // the head, then nothing for a while
                      .pause_between_chunks = std::chrono::milliseconds(3500)};
  });
  runtime->fetch.idle_timeout = std::chrono::milliseconds(1000);
  install_previous_package();

  refresh_web_runtime(recorded.telemetry(), *app.handle(), *runtime, {});

  const auto failures = recorded.named("native.web_runtime.web.runtime.web.update.failed");
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_TRUE(failures[0].message.starts_with("[WEB_RUNTIME] web update failed: Operation too slow"))
      << failures[0].message;
  EXPECT_NE(served_start_page().find("<!--previous-->"), std::string::npos);
}

TEST_F(RefreshTest, MissingMainWindowIsRecordedAndEndsInError) {
  RecordingShell windowless(folder.path(), {});
  install_previous_package();
  api.route("GET", kCheckPath, [](const FakeRequest&) { return status_reply(204); });

  refresh_web_runtime(recorded.telemetry(), *windowless.handle(), *runtime, {});

  const auto failures = recorded.named("native.web_runtime.web.runtime.cache.navigation.failed");
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].level, "error");
  EXPECT_EQ(failures[0].module, "app::web_runtime");
  EXPECT_EQ(failures[0].message, "[WEB_RUNTIME] cache navigation failed: main window not found");
  EXPECT_EQ(windowless.bootstrap_states().back()["kind"], "error");
}

TEST_F(RefreshTest, CacheRootUnavailableEndsInErrorWithoutAsking) {
  auto uninitialized = create_web_runtime(runtime->config);

  refresh_web_runtime(recorded.telemetry(), *app.handle(), *uninitialized, {});

  const auto failures = recorded.named("native.web_runtime.web.runtime.cache.root.failed");
  ASSERT_EQ(failures.size(), 1U);
  EXPECT_EQ(failures[0].message, "[WEB_RUNTIME] cache root failed: cache path is not initialized");
  EXPECT_EQ(app.bootstrap_states().back()["kind"], "error");
  EXPECT_TRUE(api.requests().empty());
}

TEST_F(RefreshTest, OneRunAtATime) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  api.route("GET", kCheckPath, [released](const FakeRequest&) {
    released.wait();
    return status_reply(204);
  });
  install_previous_package();

  start_bootstrap(recorded.telemetry(), app.handle(), runtime, work);
  ASSERT_TRUE(eventually([&] { return api.requests().size() == 1; }));
  start_bootstrap(recorded.telemetry(), app.handle(), runtime, work);
  retry_bootstrap(recorded.telemetry(), app.handle(), runtime, work);
  release.set_value();
  ASSERT_TRUE(eventually([&] { return !runtime->running.load(); }));
  EXPECT_EQ(api.requests().size(), 1U);
  EXPECT_EQ(app.navigations().size(), 1U);

  retry_bootstrap(recorded.telemetry(), app.handle(), runtime, work);
  ASSERT_TRUE(eventually([&] { return app.navigations().size() == 2 && !runtime->running.load(); }));
  EXPECT_EQ(api.requests().size(), 2U);
}

// The host's end while a run waits on a server: the shell's end does not
// wait for the run, the stop cuts its transfer at once, and the cut run
// leaves the window as it is.
TEST_F(RefreshTest, TheHostsEndCutsARunInItsTransfer) {
  using std::chrono::milliseconds;
  constexpr auto kAtOnce = milliseconds(500);
  struct Case {
    const char* what;
    std::function<void()> hang;
    std::function<bool(RecordingShell&)> in_transfer;
  };
  HeldAnswers held;  // a server that accepts and never answers
  std::size_t checks_before = 0;
  const Case cases[] = {
      {"version check", [&] { api.route("GET", kCheckPath, held.handler()); },
       [&](RecordingShell&) { return api.requests().size() > checks_before; }},
      {"package download",
       [&] {
         const std::string package = make_package("cut");
         publish_package("2.0.0", package);
         packages.route(kPackagePath, [package] {
           // Its first half, then nothing until well after the stop.
           const std::size_t half = package.size() / 2;
           return HttpsReply{.status = 200,
                             .chunks = {package.substr(0, half), package.substr(half)},
                             .pause_between_chunks = milliseconds(1500)};
         });
       },
       [](RecordingShell& shell) {
         const auto states = shell.bootstrap_states();
         return !states.empty() && states.back()["kind"] == "downloading";
       }},
  };
  install_previous_package();
  for (const auto& row : cases) {
    for (const bool shell_goes_first : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (shell_goes_first ? ", the shell goes first" : ""));
      RecordingShell shell(folder.path());
      core::BackgroundWork row_work(tasks);
      row.hang();
      checks_before = api.requests().size();
      start_bootstrap(recorded.telemetry(), shell.handle(), runtime, row_work);
      ASSERT_TRUE(eventually([&] { return row.in_transfer(shell); }));
      const auto states_before = shell.bootstrap_states().size();

      std::future<void> invalidated;
      if (shell_goes_first) {
        invalidated = std::async(std::launch::async, [&] { shell.handle()->invalidate(); });
        EXPECT_EQ(invalidated.wait_for(kAtOnce), std::future_status::ready) << "the shell's end waited for the run";
      }
      const auto stopping = std::chrono::steady_clock::now();
      row_work.stop();
      EXPECT_LT(std::chrono::steady_clock::now() - stopping, kAtOnce) << "the stop waited for the transfer";
      if (invalidated.valid()) invalidated.wait();

      EXPECT_FALSE(runtime->running.load());
      EXPECT_TRUE(shell.navigations().empty());
      EXPECT_EQ(shell.bootstrap_states().size(), states_before);
    }
  }
}

}  // namespace
}  // namespace tarvelix::web_runtime
