#include "telemetry/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <string_view>

#include "core/ascii.h"
#include "http/stoppable_transfer.h"

namespace tarvelix::telemetry {
namespace {

struct Transfer {
  HttpResponse response;
  std::size_t body_cap = 0;
};

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A new status line (after a 100 Continue, say) starts a new set of headers.
  if (line.starts_with("HTTP/")) transfer.response.retry_after.reset();
  const auto colon = line.find(':');
  if (colon != std::string_view::npos &&
      core::equals_ascii_ignoring_case(trim_blanks(line.substr(0, colon)), "Retry-After")) {
    transfer.response.retry_after = std::string(trim_blanks(line.substr(colon + 1)));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::size_t room = transfer.body_cap + 1 - transfer.response.body.size();
  transfer.response.body.append(data, std::min(length, room));
  if (length > room) {
    transfer.response.body_over_cap = true;
    return 0;  // stop reading: the answer is refused anyway
  }
  if (transfer.response.body.size() > transfer.body_cap) transfer.response.body_over_cap = true;
  return length;
}

}  // namespace

struct HttpClient::Handle {
  // Made first and gone last: it holds the connection between requests.
  http::StoppableTransfer transfer;
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  std::stop_token stop;
  ~Handle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(std::chrono::milliseconds connect_timeout,
                                                          std::chrono::milliseconds request_timeout,
                                                          std::stop_token stop) {
  auto handle = std::make_unique<Handle>();
  handle->stop = std::move(stop);
  handle->curl = curl_easy_init();
  if (!handle->transfer.valid() || !handle->curl) return std::unexpected(std::string("cannot create the HTTP client"));
  handle->headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // No 100-continue round trip before large batches.
  handle->headers = curl_slist_append(handle->headers, "Expect:");
  CURL* curl = handle->curl;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle->headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  return HttpClient(std::move(handle));
}

std::expected<HttpResponse, std::string> HttpClient::post_json(const std::string& url, const std::string& body,
                                                               std::size_t body_cap) {
  CURL* curl = handle_->curl;
  Transfer transfer;
  transfer.body_cap = body_cap;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  const CURLcode code = handle_->transfer.perform(curl, handle_->stop);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.response.body_over_cap)) {
    std::string text = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
    return std::unexpected(std::move(text));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  return std::move(transfer.response);
}

}  // namespace tarvelix::telemetry
