#pragma once
// Asks the API server which web package is published.

#include <expected>
#include <stop_token>
#include <string>

#include "web_runtime/fetch_settings.h"
#include "web_runtime/web_version.h"

namespace tarvelix::web_runtime {

// `base_api_url` without its trailing "/" characters, then
// "/web/web-version/checkUpdate".
std::string version_check_url(std::string base_api_url);

// Errors: libcurl's text, "no published web version" (204), the status
// error (400..599), "error decoding response body: ..." and "invalid web
// version metadata".
std::expected<WebVersion, std::string> check_web_version(const std::string& base_api_url, const FetchSettings& settings,
                                                         const std::stop_token& stop);

}  // namespace tarvelix::web_runtime
