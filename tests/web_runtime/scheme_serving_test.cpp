#include "web_runtime/scheme_serving.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/runtime_config.h"
#include "web_runtime_test_support.h"

namespace tarvelix::web_runtime {
namespace {

using namespace testing;

constexpr const char* kPage = R"(<script id="runtime-config" type="application/json">__APP_RUNTIME_CONFIG__</script>)";

class SchemeServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_cache_paths(app, *runtime));
    slot = ***runtime->cacheRoot.lock() / "0";
  }

  shell::SchemeResponse get(const std::string& path) const {
    return serve_cached_asset(*runtime, get_request(runtime->scheme + "://localhost" + path));
  }

  std::string page_with_config() const {
    const std::string config = core::to_json_text(core::runtime_config_to_json(runtime->config));
    return R"(<script id="runtime-config" type="application/json">)" + config + "</script>";
  }

  TempFolder folder;
  RecordingShell app{folder.path()};
  std::shared_ptr<WebRuntime> runtime = create_web_runtime(test_config());
  fs::path slot;
};

TEST_F(SchemeServingTest, RequestPathRules) {
  make_slot(slot,
            {{"index.html", kPage},
             {"assets/app.js", "console.log(1)"},
             {"sub/index.html", "sub __APP_RUNTIME_CONFIG__"},
             {"a b.js", "blank"},
             {"a+b.txt", "plus"},
             {"v1.2/inner.txt", "inner"},
             {"img/logo.PNG", "png"},
             {"data.unknownext", "data"},
             {".well-known/info.json", "{}"}},
            "1.0.0");
  write_file(folder.path() / "outside" / "secret.txt", "secret");
  fs::create_symlink(folder.path() / "outside" / "secret.txt", slot / "leak.txt");
  const std::string start = page_with_config();

  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"/", 200, start, "text/html"},
      {"", 200, start, "text/html"},
      {"/index.html", 200, start, "text/html"},
      {"/index.html?x=1", 200, start, "text/html"},
      {"//index.html", 200, start, "text/html"},
      {"/settings/profile", 200, start, "text/html"},
      {"/assets", 200, start, "text/html"},
      {"/assets/missing.js", 404, "not found", "text/plain"},
      {"/v1.2", 404, "not found", "text/plain"},
      {"/index.html%00.png", 404, "not found", "text/plain"},
      {"/assets/app.js", 200, "console.log(1)", "text/javascript"},
      {"/assets\\app.js", 200, "console.log(1)", "text/javascript"},
      {"/sub/index.html", 200, "sub __APP_RUNTIME_CONFIG__", "text/html"},
      {"/a%20b.js", 200, "blank", "text/javascript"},
      {"/a+b.txt", 200, "plus", "text/plain"},
      {"/img/logo.PNG", 200, "png", "image/png"},
      {"/data.unknownext", 200, "data", "application/octet-stream"},
      {"/.well-known/info.json", 200, "{}", "application/json"},
      {"/%2e%2e/x", 400, "invalid path", "text/plain"},
      {"/a/../b", 400, "invalid path", "text/plain"},
      {"/./a", 400, "invalid path", "text/plain"},
      {"/C:/x", 400, "invalid path", "text/plain"},
      {"/%5Cx", 400, "invalid path", "text/plain"},
      {"/%2Fetc/passwd", 400, "invalid path", "text/plain"},
      {"/%FF", 400, "invalid encoded path", "text/plain"},
      {"/leak.txt", 400, "path escapes active cache", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = get(c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body_text(response), c.body);
    EXPECT_EQ(header(response, "content-type"), c.type);
    EXPECT_EQ(header(response, "cache-control"), "no-store");
    EXPECT_EQ(response.headers.size(), 2U);
  }
}

// Names planted in the cache that are no regular files: a link to an endless
// device and FIFOs that nobody writes. Reading one would exhaust memory or
// wait for good; each is refused at once.
TEST_F(SchemeServingTest, LinksToDevicesAndFifosAreNotRead) {
  make_slot(slot, {{"index.html", kPage}}, "1.0.0");
  fs::create_symlink("/dev/zero", slot / "zero.js");
  ASSERT_EQ(::mkfifo((slot / "pipe.js").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((slot / "route").c_str(), 0600), 0);
  fs::create_directories(slot / "sub");
  fs::create_symlink("/dev/zero", slot / "sub" / "index.html");
  for (const char* path : {"/zero.js", "/pipe.js", "/sub/index.html"}) {
    SCOPED_TRACE(path);
    const auto response = get(path);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(body_text(response), "not found");
  }
  // A FIFO without extension is a route of the web interface, like any name
  // that is no file.
  EXPECT_EQ(body_text(get("/route")), page_with_config());

  // The start page itself replaced by a FIFO or a link to a device.
  fs::remove(slot / "index.html");
  ASSERT_EQ(::mkfifo((slot / "index.html").c_str(), 0600), 0);
  for (const char* path : {"/", "/index.html", "/settings"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(get(path).status, 404);
  }
  fs::remove(slot / "index.html");
  fs::create_symlink("/dev/zero", slot / "index.html");
  EXPECT_EQ(body_text(get("/settings")), "path escapes active cache");
}

TEST_F(SchemeServingTest, BeforeAnyActivationEveryRequestFailsWithNotFound) {
  for (const char* path : {"/", "/index.html", "/app.js"}) {
    const auto response = get(path);
    EXPECT_EQ(response.status, 400) << path;
    EXPECT_EQ(body_text(response), "No such file or directory (os error 2)") << path;
    EXPECT_EQ(header(response, "cache-control"), "no-store");
  }
}

TEST_F(SchemeServingTest, SlotWithoutStartPage) {
  make_slot(slot, {{"app.js", "x"}}, "1.0.0");
  EXPECT_EQ(get("/").status, 404);
  EXPECT_EQ(get("/index.html").status, 404);
  const auto route = get("/settings");
  EXPECT_EQ(route.status, 400);
  EXPECT_EQ(body_text(route), "No such file or directory (os error 2)");
}

TEST_F(SchemeServingTest, StartPageFailures) {
  struct Case {
    const char* what;
    std::string page;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no placeholder", "<html></html>", "runtime config placeholder is missing"},
      {"stray continuation byte", "ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"broken three-byte sequence", "\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"surrogate", "a\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"cut-off sequence", "__APP_RUNTIME_CONFIG__\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_slot(slot, {{"index.html", c.page}}, "1.0.0");
    const auto response = get("/");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(body_text(response), c.body);
    EXPECT_EQ(header(response, "content-type"), "text/plain");
  }
}

TEST_F(SchemeServingTest, ConfigurationIsWrittenForEveryPlaceholderWithScriptCloserEscaped) {
  auto config = test_config();
  config.brandName = "Brand</script><script>alert(1)</script>&>";
  config.teamId.reset();
  config.stripeKey = "pk_test";
  runtime = create_web_runtime(config);
  ASSERT_TRUE(init_cache_paths(app, *runtime));
  make_slot(slot, {{"index.html", "A__APP_RUNTIME_CONFIG__B__APP_RUNTIME_CONFIG__C"}}, "1.0.0");

  const std::string page = body_text(get("/index.html"));
  const std::string json = core::to_json_text(core::runtime_config_to_json(config));
  std::string escaped;
  for (char c : json) escaped += c == '<' ? std::string("\\u003c") : std::string(1, c);
  EXPECT_EQ(page, "A" + escaped + "B" + escaped + "C");
  EXPECT_EQ(page.find("</script>"), std::string::npos);
  EXPECT_NE(page.find(R"("teamId":null)"), std::string::npos);
  EXPECT_NE(page.find(R"(&>")"), std::string::npos);
  EXPECT_EQ(core::parse_json(escaped)->at("brandName"), config.brandName);
}

TEST(SchemeServing, UninitializedCachePaths) {
  auto runtime = create_web_runtime(test_config());
  const auto response = serve_cached_asset(*runtime, get_request(runtime->scheme + "://localhost/"));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(body_text(response), "cache path is not initialized");
}

}  // namespace
}  // namespace tarvelix::web_runtime
