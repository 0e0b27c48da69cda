#pragma once
// One GET over a fresh libcurl handle whose body is handed on chunk by chunk
// as it arrives. TLS peers are verified; redirects are followed only to
// https addresses. A stop request ends it at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "web_runtime/fetch_settings.h"
#include "web_runtime/file_io.h"

namespace tarvelix::web_runtime {

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as declared by the server
};

struct BodyReader {
  // Once, before the first chunk (also for an empty body). An error stops
  // the transfer and becomes the request's error.
  std::function<Outcome(const ResponseHead&)> on_head;
  std::function<Outcome(std::span<const std::uint8_t>)> on_chunk;
};

enum class Schemes { http_or_https, https_only };

// Transport failures (a stop among them) give libcurl's text; a reader's
// error is passed on.
Outcome http_get(const std::string& url, Schemes schemes, const FetchSettings& settings, const BodyReader& reader,
                 const std::stop_token& stop);

// "HTTP status server error (500)": how a 400..599 answer fails a request.
std::string http_status_error_text(long status);
bool is_error_status(long status);

}  // namespace tarvelix::web_runtime
