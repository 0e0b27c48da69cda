#pragma once
// Shared pieces of the web runtime tests: a temporary folder, a recording
// shell (events, navigations, scheme fetches), ZIP archives written by
// Python's zipfile, slot folders and the records the code under test wrote.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/known_folders.h"
#include "platform/testing/fixed_known_folders.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/runtime_config.h"
#include "support/telemetry_options.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::test_support {

// A slot folder holding `files` (relative path -> content) and, when given, ".v".
inline void make_slot(const std::filesystem::path& slot, const std::vector<std::pair<std::string, std::string>>& files,
                      std::optional<std::string> version) {
  std::filesystem::create_directories(slot);
  for (const auto& [name, content] : files) write_file(slot / name, content);
  if (version) write_file(slot / ".v", *version);
}

inline void make_valid_slot(const std::filesystem::path& slot, const std::string& version,
                            const std::string& page = "<p>page</p>") {
  make_slot(slot, {{"index.html", page}}, version);
}

// One archive entry as Python's zipfile writes it, its name byte for byte
// (a NUL included). A name ending in "/" is a folder entry.
struct ZipEntry {
  std::string name;
  std::string content;
  std::optional<int> create_system;       // 3 Unix, 0 MS-DOS; zipfile's default otherwise
  std::optional<unsigned> external_attr;  // raw external attributes
};

// With `zip64_end_records` the archive ends with ZIP64 end records besides
// the plain one, as an archive of more than 65,535 entries does.
inline void make_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries,
                     bool zip64_end_records = false) {
  core::Json listing = core::Json::array();
  for (const auto& entry : entries) {
    core::Json item = {{"name", entry.name}, {"content", entry.content}};
    if (entry.create_system) item["create_system"] = *entry.create_system;
    if (entry.external_attr) item["external_attr"] = *entry.external_attr;
    listing.push_back(item);
  }
  const std::filesystem::path listing_file = archive.string() + ".json";
  write_file(listing_file, listing.dump());
  const std::filesystem::path script = archive.string() + ".py";
  write_file(script, R"(import json, sys, warnings, zipfile
warnings.simplefilter("ignore")
entries = json.load(open(sys.argv[1]))
if sys.argv[3] == "zip64": zipfile.ZIP_FILECOUNT_LIMIT = 0
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as archive:
    for e in entries:
        info = zipfile.ZipInfo(e["name"], (2024, 1, 1, 0, 0, 0))
        info.filename = e["name"]  # ZipInfo cuts a name at its first NUL
        info.compress_type = zipfile.ZIP_DEFLATED
        if e["name"].endswith("/"):
            info.external_attr = 0o40755 << 16 | 0x10
        else:
            info.external_attr = 0o100644 << 16
        if "create_system" in e: info.create_system = e["create_system"]
        if "external_attr" in e: info.external_attr = e["external_attr"]
        archive.writestr(info, e["content"].encode("utf-8"))
)");
  const std::string command = "python3 '" + script.string() + "' '" + listing_file.string() + "' '" + archive.string() +
                              "' " + (zip64_end_records ? "zip64" : "plain");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::filesystem::remove(listing_file);
  std::filesystem::remove(script);
}

// The window shell as the web runtime sees it: records events and
// navigations, has the windows it is given, and serves scheme URLs through
// the registered handlers.
class RecordingShell : public shell::Shell {
 public:
  explicit RecordingShell(const std::filesystem::path& local_app_data,
                          std::set<std::string, std::less<>> windows = {"main"})
      : Shell(shell::AppConfig{.product_name = "Tarvelix Technician",
                               .version = "2.0.1",
                               .identifier = "tarvelix.technician",
                               .windows = {},
                               .updater_endpoints = {}},
              platform::make_fixed_known_folders(local_app_data, local_app_data / "tmp")),
        windows_(std::move(windows)) {}

  struct Event {
    std::string name;
    core::Json payload;
  };

  int run() override { return 0; }
  void emit(std::string_view event, const core::Json& payload) override {
    std::lock_guard g(mutex_);
    events_.push_back({std::string(event), payload});
  }
  std::expected<void, std::string> navigate(std::string_view window, std::string_view url) override {
    std::lock_guard g(mutex_);
    if (!windows_.contains(window)) return std::unexpected("window " + std::string(window) + " not found");
    navigations_.emplace_back(std::string(url));
    return {};
  }
  std::expected<void, std::string> window_action(std::string_view, shell::WindowAction) override { return {}; }
  bool has_window(std::string_view window) const override {
    std::lock_guard g(mutex_);
    return windows_.contains(window);
  }
  std::expected<std::uint64_t, std::string> native_window(std::string_view) const override {
    return std::unexpected(std::string("no native windows here"));
  }
  std::expected<std::string, std::string> window_title(std::string_view) const override {
    return std::unexpected(std::string("no titles here"));
  }
  void exit(int) override {}
  void run_on_main_thread(std::function<void()> task) override { task(); }
  std::expected<std::shared_ptr<shell::Channel>, std::string> channel_from_argument(const core::Json&) override {
    return std::unexpected(std::string("no channels here"));
  }

  shell::SchemeResponse request(const std::string& url) const {
    shell::SchemeRequest request;
    request.url = url;
    return fetch(request);
  }

  std::vector<Event> events() const {
    std::lock_guard g(mutex_);
    return events_;
  }
  std::vector<core::Json> bootstrap_states() const {
    std::vector<core::Json> out;
    for (const auto& event : events())
      if (event.name == "bootstrap-state") out.push_back(event.payload);
    return out;
  }
  std::vector<std::string> navigations() const {
    std::lock_guard g(mutex_);
    return navigations_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> windows_;
  std::vector<Event> events_;
  std::vector<std::string> navigations_;
};

// test_config with every field the web runtime passes on to the page.
inline core::RuntimeConfig full_test_config(const std::string& base_url = "http://127.0.0.1:1") {
  core::RuntimeConfig config = test_config(base_url);
  config.storageNamespace = "tarvelix";
  config.mqttAddress = "mqtt://127.0.0.1:1";
  config.mqttUsername = "user";
  config.mqttPassword = "secret";
  config.callbackUrl = "https://127.0.0.1/cb";
  return config;
}

// Telemetry of one test, holding the records the code wrote (no store is
// published, so they stay in the start-up buffer).
class RecordedTelemetry {
 public:
  explicit RecordedTelemetry(const std::filesystem::path& folder)
      : telemetry_(test_support::telemetry_options_in(folder)) {}

  telemetry::Telemetry& telemetry() { return telemetry_; }

  std::vector<logstore::LogRecord> records() { return telemetry_.startup_buffer().lock_ignoring_poison()->records; }
  std::vector<logstore::LogRecord> named(const std::string& name) {
    std::vector<logstore::LogRecord> out;
    for (auto& record : records())
      if (record.name == name) out.push_back(record);
    return out;
  }

 private:
  telemetry::Telemetry telemetry_;
};

inline shell::SchemeRequest get_request(const std::string& url) {
  shell::SchemeRequest request;
  request.url = url;
  return request;
}

inline std::string body_text(const shell::SchemeResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

inline std::optional<std::string> header(const shell::SchemeResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return std::nullopt;
}

}  // namespace tarvelix::test_support
