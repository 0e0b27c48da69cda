#include "shell/gtk/gtk_session.h"

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/known_folders.h"
#include "platform/testing/fixed_known_folders.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/web_view_access.h"
#include "shell/headless_session.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/skip_or_fail.h"
#include "support/xvfb_server.h"

namespace tarvelix::test_support {

using namespace shell;

namespace {

const std::filesystem::path kPages =
    std::filesystem::path(test_support::build_paths::source_dir) / "tests/shell/gtk/pages";

std::string content_type(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".html") return "text/html";
  if (extension == ".js") return "text/javascript";
  return "application/octet-stream";
}

std::optional<SchemeResponse> page_file(const std::filesystem::path& root, std::string_view path) {
  const std::filesystem::path file = root / std::filesystem::path(path).relative_path();
  if (!std::filesystem::exists(file)) return std::nullopt;
  const std::string body = test_support::read_file(file);
  return SchemeResponse{
      .status = 200, .headers = {{"Content-Type", content_type(file)}}, .body = Bytes(body.begin(), body.end())};
}

// The path of "<scheme>://localhost/<path>?<query>".
std::string url_path(const std::string& url) {
  const auto start = url.find('/', url.find("://") + 3);
  if (start == std::string::npos) return "index.html";
  std::string path = url.substr(start + 1, url.find_first_of("?#", start) - start - 1);
  return path.empty() ? "index.html" : path;
}

std::string phase_name(PageLoadPhase phase) { return phase == PageLoadPhase::started ? "Started" : "Finished"; }

// One X server and one display for the whole test program.
struct Display {
  std::optional<test_support::XvfbServer> server;
  std::string problem;
};

Display& display() {
  static Display shared = [] {
    Display made;
    auto server = test_support::XvfbServer::start();
    if (!server) {
      made.problem = server.error();
      return made;
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    made.server.emplace(std::move(*server));
    if (auto opened = open_display(); !opened) made.problem = opened.error();
    return made;
  }();
  return shared;
}

}  // namespace

void WindowTest::SetUp() {
  const Display& shared = display();
  if (shared.problem.empty()) return;
  TARVELIX_SKIP_OR_FAIL("no display for the window tests: " + shared.problem);
}

WindowConfig test_window(std::string label, std::string url) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  config.title = "Tarvelix Technician";
  config.background_color = {247, 248, 255, 255};
  return config;
}

GtkSession::GtkSession(std::vector<WindowConfig> windows) {
  AppConfig config;
  config.product_name = "Tarvelix Technician";
  config.version = "2.0.1";
  config.identifier = "tarvelix";
  config.windows = std::move(windows);
  shell_ = make_gtk_shell(std::move(config),
                          platform::make_fixed_known_folders(data_.path() / "data", data_.path() / "tmp"));
  shell_->set_builtin_files([](std::string_view path) { return page_file(kPages / "builtin", path); });
  shell_->register_uri_scheme(std::string(kScheme), [this](const SchemeRequest& request) {
    {
      std::lock_guard g(mutex_);
      scheme_urls_.push_back(request.url);
    }
    return page_file(kPages / "package", url_path(request.url))
        .value_or(SchemeResponse{.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = {}});
  });
  shell_->on_page_load([this](Shell&, const std::string& window, const PageLoad& load) {
    std::lock_guard g(mutex_);
    loads_.push_back(window + " " + phase_name(load.phase) + " " + load.url);
  });
  shell_->on_run_event([this](Shell&, const RunEvent& event) {
    std::lock_guard g(mutex_);
    run_events_.push_back(run_event_name(event));
  });
  shell_->set_invoke_handler([this](Invocation invocation) {
    {
      std::lock_guard g(mutex_);
      commands_seen_.push_back(invocation.command);
    }
    auto command = commands_.find(invocation.command);
    if (command == commands_.end()) return false;
    command->second(invocation);
    return true;
  });
}

// The shell goes before its folders.
GtkSession::~GtkSession() { shell_.reset(); }

std::vector<std::string> GtkSession::loads() const {
  std::lock_guard g(mutex_);
  return loads_;
}
std::vector<std::string> GtkSession::run_events() const {
  std::lock_guard g(mutex_);
  return run_events_;
}
std::vector<std::string> GtkSession::scheme_urls() const {
  std::lock_guard g(mutex_);
  return scheme_urls_;
}
std::vector<std::string> GtkSession::commands_seen() const {
  std::lock_guard g(mutex_);
  return commands_seen_;
}

void snapshot_to_png(Shell& shell, std::string_view window, std::filesystem::path path,
                     std::function<void(bool)> done) {
  struct Pending {
    std::filesystem::path path;
    std::function<void(bool)> done;
  };
  WebKitWebView* view = gtk_web_view(shell, window);
  if (!view) return done(false);
  std::filesystem::create_directories(path.parent_path());
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        bool written = false;
        if (surface) {
          written = cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        pending->done(written);
      },
      new Pending{std::move(path), std::move(done)});
}

std::array<int, 4> png_pixel(const std::filesystem::path& path, int x, int y) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  std::array<int, 4> rgba{-1, -1, -1, -1};
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(image) &&
      y < cairo_image_surface_get_height(image)) {
    cairo_surface_flush(image);
    const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    std::uint32_t pixel;  // premultiplied ARGB in native order
    std::memcpy(&pixel, row + x * 4, 4);
    rgba = {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
            static_cast<int>(pixel & 0xff), static_cast<int>(pixel >> 24)};
  }
  cairo_surface_destroy(image);
  return rgba;
}

std::filesystem::path artifacts_dir() {
  return std::filesystem::path(test_support::build_paths::binary_dir) / "test-artifacts" / "gtk";
}

}  // namespace tarvelix::test_support
