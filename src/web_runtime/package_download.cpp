#include "web_runtime/package_download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/ascii.h"
#include "core/digest.h"
#include "core/unicode_space.h"
#include "platform/windows/os_error_text.h"
#include "telemetry/records.h"
#include "web_runtime/cache_slots.h"
#include "web_runtime/file_io.h"
#include "web_runtime/http_get.h"
#include "web_runtime/package_extraction.h"

namespace tarvelix::web_runtime {
namespace fs = std::filesystem;
namespace {

std::string size_limit_text(std::uint64_t limit) {
  return "web package exceeds the size limit of " + std::to_string(limit) + " bytes";
}

// One download into the download file, digest and byte count kept as the
// chunks arrive.
class PackageTransfer {
 public:
  PackageTransfer(telemetry::Telemetry& telemetry, const shell::ShellHandle& app, WebRuntime& runtime,
                  const WebVersion& published, fs::path file)
      : telemetry_(telemetry), app_(app), runtime_(runtime), published_(published), path_(std::move(file)) {}

  Outcome begin(const ResponseHead& head) {
    if (is_error_status(head.status)) return std::unexpected(http_status_error_text(head.status));
    declared_ = head.content_length;
    if (declared_ && *declared_ > runtime_.fetch.max_package_bytes) {
      return std::unexpected(size_limit_text(runtime_.fetch.max_package_bytes));
    }
    file_.reset(std::fopen(path_.c_str(), "wb"));
    if (!file_) return std::unexpected(platform::errno_error_text(errno));
    started_ = runtime_.clock->steady_now();
    set_bootstrap_state(runtime_, app_, "downloading", published_.version,
                        declared_ ? std::optional<double>(0.0) : std::nullopt);
    return {};
  }

  Outcome take(std::span<const std::uint8_t> chunk) {
    if (std::fwrite(chunk.data(), 1, chunk.size(), file_.get()) != chunk.size()) {
      return std::unexpected(platform::errno_error_text(errno));
    }
    digest_.update(chunk);
    received_ += chunk.size();
    if (received_ > runtime_.fetch.max_package_bytes) {
      return std::unexpected(size_limit_text(runtime_.fetch.max_package_bytes));
    }
    std::optional<double> progress;
    if (declared_ && *declared_ != 0)
      progress = static_cast<double>(received_) * 100.0 / static_cast<double>(*declared_);
    set_bootstrap_state(runtime_, app_, "downloading", published_.version, progress);
    return {};
  }

  Outcome finish() {
    if (std::fclose(file_.release()) != 0) return std::unexpected(platform::errno_error_text(errno));
    telemetry::mark_startup_phase(
        telemetry_, "startup.runtime.package.transfer.finished",
        {{"duration_ms", telemetry::elapsed_ms(started_, runtime_.clock->steady_now())}, {"bytes", received_}});
    return {};
  }

  std::string digest_hex() { return core::to_hex_lower(digest_.finish()); }

 private:
  telemetry::Telemetry& telemetry_;
  const shell::ShellHandle& app_;
  WebRuntime& runtime_;
  const WebVersion& published_;
  fs::path path_;
  File file_;
  core::Sha256Stream digest_;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> declared_;
  platform::SteadyTime started_;
};

bool same_digest(std::string_view computed, std::string_view published) {
  published = core::trim_unicode(published);
  return core::equals_ascii_ignoring_case(computed, published);
}

Outcome extract(telemetry::Telemetry& telemetry, const WebRuntime& runtime, const fs::path& root) {
  const auto started = runtime.clock->steady_now();
  auto installed = install_web_package(root / kDownloadFile, root / kStagingSlot);
  telemetry::mark_startup_phase(
      telemetry, "startup.runtime.package.extract.finished",
      {{"duration_ms", telemetry::elapsed_ms(started, runtime.clock->steady_now())},
       {"success", installed.has_value()},
       {"error", installed ? logstore::RecordJson(nullptr) : logstore::RecordJson(installed.error())}});
  if (!installed) {
    (void)remove_path(root / kDownloadFile);
    (void)remove_path(root / kStagingSlot);
  }
  return installed;
}

}  // namespace

Outcome download_web_package(telemetry::Telemetry& telemetry, const shell::ShellHandle& app, WebRuntime& runtime,
                             const WebVersion& published, const std::stop_token& stop) {
  auto root = cache_root(runtime);
  if (!root) return std::unexpected(std::move(root.error()));
  std::error_code error;
  fs::create_directories(*root, error);
  if (error) return std::unexpected(platform::errno_error_text(error));
  const fs::path download = *root / kDownloadFile;
  if (auto removed = remove_path(download); !removed) return removed;
  if (auto removed = remove_path(*root / kStagingSlot); !removed) return removed;

  PackageTransfer transfer(telemetry, app, runtime, published, download);
  const BodyReader reader{
      .on_head = [&transfer](const ResponseHead& head) { return transfer.begin(head); },
      .on_chunk = [&transfer](std::span<const std::uint8_t> chunk) { return transfer.take(chunk); },
  };
  if (auto fetched = http_get(published.url, Schemes::https_only, runtime.fetch, reader, stop); !fetched) {
    return fetched;
  }
  if (auto closed = transfer.finish(); !closed) return closed;

  if (!same_digest(transfer.digest_hex(), published.sha256)) {
    if (auto removed = remove_path(download); !removed) return removed;
    return std::unexpected(std::string("web package sha256 mismatch"));
  }
  if (auto installed = extract(telemetry, runtime, *root); !installed) return installed;
  return activate_web_package(*root, published.version);
}

}  // namespace tarvelix::web_runtime
