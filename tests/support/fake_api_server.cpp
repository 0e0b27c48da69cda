#include "support/fake_api_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

namespace tarvelix::test_support {
namespace {

constexpr const char* kBatchPath = "/telemetry/logs/batch";

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> FakeRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

FakeReply FakeReply::json(int status, const nlohmann::json& body) {
  FakeReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

struct FakeApiServer::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, FakeHandler> routes;
  std::vector<FakeRequest> requests;

  void serve(const httplib::Request& in, httplib::Response& out) {
    FakeRequest request{in.method, in.path, {}, in.body};
    for (const auto& [key, value] : in.headers) request.headers.emplace_back(key, value);
    FakeHandler handler;
    {
      std::lock_guard g(mutex);
      requests.push_back(request);
      auto it = routes.find({in.method, in.path});
      if (it != routes.end()) handler = it->second;
    }
    arrived.notify_all();
    if (!handler) {
      out.status = 404;
      return;
    }
    FakeReply reply = handler(request);
    out.status = reply.status;
    for (const auto& [key, value] : reply.headers) out.set_header(key, value);
    if (reply.drop_connection) {
      // Promise a body, then fail to write it: the client sees the
      // connection close in the middle of the answer.
      out.set_content_provider(1024, reply.content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    out.set_content(reply.body, reply.content_type);
  }
};

FakeApiServer::FakeApiServer(int port) : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& in, httplib::Response& out) { impl_->serve(in, out); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  port_ = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                    : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("fake API server cannot listen on 127.0.0.1");
  on_batch(accept_all_reply);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() only ends a loop that is already running: wait for it to start.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeApiServer::~FakeApiServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeApiServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeApiServer::route(const std::string& method, const std::string& path, FakeHandler handler) {
  std::lock_guard g(impl_->mutex);
  impl_->routes[{method, path}] = std::move(handler);
}

void FakeApiServer::on_batch(FakeHandler handler) { route("POST", kBatchPath, std::move(handler)); }

std::vector<FakeRequest> FakeApiServer::requests() const {
  std::lock_guard g(impl_->mutex);
  return impl_->requests;
}

std::vector<nlohmann::json> FakeApiServer::batches() const {
  std::vector<nlohmann::json> out;
  for (const auto& request : requests()) {
    if (request.path == kBatchPath) out.push_back(nlohmann::json::parse(request.body, nullptr, false));
  }
  return out;
}

bool FakeApiServer::wait_for_batches(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, timeout, [&] {
    return std::count_if(impl_->requests.begin(), impl_->requests.end(),
                         [](const FakeRequest& r) { return r.path == kBatchPath; }) >= static_cast<long>(count);
  });
}

nlohmann::json FakeApiServer::accept_all(const nlohmann::json& batch) {
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& event : batch.value("events", nlohmann::json::array())) ids.push_back(event.value("event_id", ""));
  return {{"accepted_event_ids", ids}, {"rejected_events", nlohmann::json::array()}};
}

FakeReply FakeApiServer::accept_all_reply(const FakeRequest& request) {
  return FakeReply::json(200, accept_all(nlohmann::json::parse(request.body)));
}

}  // namespace tarvelix::test_support
