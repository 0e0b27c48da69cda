#include "web_runtime/version_check.h"

#include "web_runtime/http_get.h"

namespace tarvelix::web_runtime {

std::string version_check_url(std::string base_api_url) {
  while (base_api_url.ends_with('/')) base_api_url.pop_back();
  return base_api_url + "/web/web-version/checkUpdate";
}

std::expected<WebVersion, std::string> check_web_version(const std::string& base_api_url, const FetchSettings& settings,
                                                         const std::stop_token& stop) {
  std::string body;
  const BodyReader reader{
      .on_head = [](const ResponseHead& head) -> Outcome {
        // 204 is told apart before the error statuses.
        if (head.status == 204) return std::unexpected(std::string("no published web version"));
        if (is_error_status(head.status)) return std::unexpected(http_status_error_text(head.status));
        return {};
      },
      .on_chunk = [&body](std::span<const std::uint8_t> chunk) -> Outcome {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
      },
  };
  if (auto fetched = http_get(version_check_url(base_api_url), Schemes::http_or_https, settings, reader, stop);
      !fetched) {
    return std::unexpected(std::move(fetched.error()));
  }
  auto published = decode_web_version(body);
  if (!published) return std::unexpected("error decoding response body: " + published.error());
  if (!is_acceptable_web_version(*published)) return std::unexpected(std::string("invalid web version metadata"));
  return published;
}

}  // namespace tarvelix::web_runtime
