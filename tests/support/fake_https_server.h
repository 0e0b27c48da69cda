#pragma once
// A loopback HTTPS server for tests of package downloads: a self-signed
// certificate for 127.0.0.1 made at start (its PEM file is what the client
// trusts), one connection at a time, and answers scripted chunk by chunk so
// that a test can pace a body, leave out its length or cut it off.
// Listens on 127.0.0.1 only.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelix::test_support {

struct HttpsReply {
  int status = 200;
  std::vector<std::string> chunks = {};  // the body, written piece by piece
  // Content-Length; nullopt: the chunks' total. A larger value than the
  // chunks hold cuts the body off when the connection closes.
  std::optional<std::size_t> declared_length = std::nullopt;
  bool omit_length = false;  // no Content-Length: the body ends at the close
  std::chrono::milliseconds pause_between_chunks{0};
  std::vector<std::pair<std::string, std::string>> headers = {};

  static HttpsReply body(std::string content);
};

using HttpsHandler = std::function<HttpsReply()>;

class FakeHttpsServer {
 public:
  // `folder` receives the certificate file.
  explicit FakeHttpsServer(const std::filesystem::path& folder);
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  int port() const;
  std::string url(const std::string& path) const;  // "https://127.0.0.1:<port><path>"
  const std::filesystem::path& certificate_file() const;

  // Answers GET `path` (replacing an earlier handler); others get 404.
  void route(const std::string& path, HttpsHandler handler);
  // The paths requested so far, in order.
  std::vector<std::string> requested_paths() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelix::test_support
