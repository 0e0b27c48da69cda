#include "web_runtime/scheme_serving.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/windows/os_error_text.h"
#include "web_runtime/cache_slots.h"
#include "web_runtime/file_io.h"
#include "web_runtime/mime_types.h"
#include "web_runtime/request_path.h"
#include "web_runtime/start_page.h"

namespace tarvelix::web_runtime {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPlainText = "text/plain";
constexpr std::string_view kNotFound = "not found";

shell::Bytes bytes_of(std::string_view text) { return shell::Bytes(text.begin(), text.end()); }

shell::SchemeResponse plain(int status, std::string_view text) {
  return no_store_response(status, kPlainText, bytes_of(text));
}

struct ServedFile {
  fs::path path;
  bool insert_config = false;
};

bool lies_inside(const fs::path& candidate, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), candidate.begin(), candidate.end()).first == folder.end();
}

// The canonical form of `path`, which must lie inside `slot`.
std::expected<fs::path, shell::SchemeResponse> canonical_inside(const fs::path& path, const fs::path& slot) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::unexpected(plain(400, platform::errno_error_text(error)));
  if (!lies_inside(canonical, slot)) return std::unexpected(plain(400, "path escapes active cache"));
  return canonical;
}

bool has_nul(const RequestPath& relative) {
  return std::any_of(relative.components.begin(), relative.components.end(),
                     [](const std::string& c) { return c.find('\0') != std::string::npos; });
}

std::expected<ServedFile, shell::SchemeResponse> choose_file(const fs::path& slot, const RequestPath& relative) {
  fs::path candidate = slot;
  for (const auto& component : relative.components) candidate /= component;
  std::error_code ignored;
  // A name holding NUL names no file (the system would cut it short).
  if (!has_nul(relative) && fs::is_regular_file(candidate, ignored)) {
    auto file = canonical_inside(candidate, slot);
    if (!file) return std::unexpected(std::move(file.error()));
    return ServedFile{std::move(*file), relative.is_root_start_page()};
  }
  // A name with an extension that is no regular file (a folder, a FIFO, a
  // device or a link to one) is not served: nothing is read from it.
  if (relative.has_extension()) return std::unexpected(plain(404, kNotFound));
  // A folder or a route of the web interface: its start page.
  auto start_page = canonical_inside(slot / kStartPage, slot);
  if (!start_page) return std::unexpected(std::move(start_page.error()));
  return ServedFile{std::move(*start_page), true};
}

}  // namespace

shell::SchemeResponse no_store_response(int status, std::string_view content_type, shell::Bytes body) {
  return shell::SchemeResponse{
      .status = status,
      .headers = {{"content-type", std::string(content_type)}, {"cache-control", "no-store"}},
      .body = std::move(body),
  };
}

shell::SchemeResponse serve_cached_asset(WebRuntime& runtime, const shell::SchemeRequest& request) {
  auto relative = parse_request_path(request.url);
  if (!relative) return plain(400, relative.error());
  auto root = cache_root(runtime);
  if (!root) return plain(400, root.error());
  std::error_code error;
  const fs::path slot = fs::canonical(*root / kActiveSlot, error);
  if (error) return plain(400, platform::errno_error_text(error));

  auto served = choose_file(slot, *relative);
  if (!served) return std::move(served.error());
  auto content = read_whole_file(served->path);
  if (!content) return plain(404, kNotFound);
  if (served->insert_config) {
    auto page = insert_runtime_config(*content, runtime.config);
    if (!page) return plain(500, page.error());
    content = std::move(*page);
  }
  return no_store_response(200, content_type_for(served->path.filename().string()), bytes_of(*content));
}

shell::SchemeHandler make_scheme_handler(std::shared_ptr<WebRuntime> runtime) {
  return [runtime = std::move(runtime)](const shell::SchemeRequest& request) {
    return serve_cached_asset(*runtime, request);
  };
}

std::string cache_start_url(std::string_view scheme) { return "http://" + std::string(scheme) + ".localhost/"; }

}  // namespace tarvelix::web_runtime
