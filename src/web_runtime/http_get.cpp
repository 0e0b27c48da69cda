#include "web_runtime/http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "http/stoppable_transfer.h"

namespace tarvelix::web_runtime {
namespace {

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Transfer {
  CURL* handle;
  const BodyReader& reader;
  bool head_seen = false;
  std::optional<std::string> reader_error;

  bool deliver_head() {
    head_seen = true;
    ResponseHead head;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    return keep(reader.on_head(head));
  }

  bool keep(Outcome outcome) {
    if (!outcome) reader_error = std::move(outcome.error());
    return outcome.has_value();
  }
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!transfer.head_seen && !transfer.deliver_head()) return CURL_WRITEFUNC_ERROR;
  const auto* first = reinterpret_cast<const std::uint8_t*>(data);
  if (!transfer.keep(transfer.reader.on_chunk({first, bytes}))) return CURL_WRITEFUNC_ERROR;
  return bytes;
}

}  // namespace

bool is_error_status(long status) { return status >= 400 && status <= 599; }

std::string http_status_error_text(long status) {
  return std::string(status < 500 ? "HTTP status client error (" : "HTTP status server error (") +
         std::to_string(status) + ")";
}

Outcome http_get(const std::string& url, Schemes schemes, const FetchSettings& settings, const BodyReader& reader,
                 const std::stop_token& stop) {
  http::StoppableTransfer performer;
  std::unique_ptr<CURL, CurlCleanup> owned(curl_easy_init());
  if (!performer.valid() || !owned) return std::unexpected(std::string("cannot create an HTTP client"));
  CURL* handle = owned.get();
  Transfer transfer{.handle = handle, .reader = reader, .head_seen = false, .reader_error = std::nullopt};
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, schemes == Schemes::https_only ? "https" : "http,https");
  // A redirect never leaves TLS.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.ca_bundle) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_bundle->c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>((settings.idle_timeout.count() + 999) / 1000)));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = performer.perform(handle, stop);
  if (transfer.reader_error) return std::unexpected(std::move(*transfer.reader_error));
  if (code != CURLE_OK) return std::unexpected(std::string(error_buffer[0] ? error_buffer : curl_easy_strerror(code)));
  if (!transfer.head_seen && !transfer.deliver_head()) return std::unexpected(std::move(*transfer.reader_error));
  return {};
}

}  // namespace tarvelix::web_runtime
