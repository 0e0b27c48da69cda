#pragma once
// One blocking HTTP(S) client over libcurl for the upload worker: POSTs JSON,
// keeps its connection between requests, verifies TLS peers and caps how
// much of an answer it reads.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tarvelix::telemetry {

struct HttpResponse {
  long status = 0;
  std::optional<std::string> retry_after;  // the header's value, blanks around it removed
  std::string body;                        // at most the cap plus one byte
  bool body_over_cap = false;              // the answer went on past the cap
};

class HttpClient {
 public:
  // Error text when libcurl cannot make a handle. A request ends as failed
  // as soon as `stop` is requested.
  static std::expected<HttpClient, std::string> create(std::chrono::milliseconds connect_timeout,
                                                       std::chrono::milliseconds request_timeout,
                                                       std::stop_token stop = {});
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // POST with Content-Type application/json and no credentials. Reads at
  // most `body_cap` + 1 bytes of the answer. Error text for connection,
  // TLS, time-out and address failures.
  std::expected<HttpResponse, std::string> post_json(const std::string& url, const std::string& body,
                                                     std::size_t body_cap);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace tarvelix::telemetry
