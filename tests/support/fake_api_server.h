#pragma once
// A loopback fake of the maker's API server for tests: records every request
// and answers the telemetry batch endpoint as the test scripts it (accept,
// reject, 429/503 with Retry-After, malformed acknowledgments, dropped
// connections). Listens on 127.0.0.1 only.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvelix::test_support {

inline constexpr int kFixedApiPort = 47615;  // the e2e configuration's port

struct FakeRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop_connection = false;  // send the status line and headers, then close

  static FakeReply json(int status, const nlohmann::json& body);
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

class FakeApiServer {
 public:
  // Port 0 picks a free one.
  explicit FakeApiServer(int port = 0);
  ~FakeApiServer();
  FakeApiServer(const FakeApiServer&) = delete;
  FakeApiServer& operator=(const FakeApiServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Answers `method` `path` with `handler` (replacing an earlier one).
  void route(const std::string& method, const std::string& path, FakeHandler handler);

  // The batch endpoint "/telemetry/logs/batch"; by default every event is accepted.
  void on_batch(FakeHandler handler);

  std::vector<FakeRequest> requests() const;
  // Parsed bodies of the requests to the batch endpoint, in arrival order.
  std::vector<nlohmann::json> batches() const;
  // Waits until at least `count` batch requests arrived; false on time-out.
  bool wait_for_batches(std::size_t count, std::chrono::milliseconds timeout) const;

  // An acknowledgment accepting every event of `batch` ({"events": [...]}).
  static nlohmann::json accept_all(const nlohmann::json& batch);
  static FakeReply accept_all_reply(const FakeRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace tarvelix::test_support
