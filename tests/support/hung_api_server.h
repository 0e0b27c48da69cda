#pragma once
// The maker's API server on the test host's fixed port, hung for one path:
// either a server that accepts and never answers it, or (dropped) an
// address that drops every packet, inside the test's own network namespace.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/dropped_port.h"
#include "support/fake_api_server.h"
#include "support/held_answers.h"

namespace tarvelix::test_support {

class HungApiServer {
 public:
  HungApiServer(bool dropped, std::uint16_t port, const std::string& path) {
    if (dropped) {
      drop_ = std::make_unique<DroppedLoopbackPort>(port);
    } else {
      server_.emplace(port);
      server_->route("GET", path, held_.handler());
    }
  }

  bool made() const { return !drop_ || drop_->made(); }
  // Null where the packets are dropped.
  const FakeApiServer* server() const { return server_ ? &*server_ : nullptr; }

 private:
  std::unique_ptr<DroppedLoopbackPort> drop_;
  std::optional<FakeApiServer> server_;
  HeldAnswers held_;  // after the server: it lets the held answers go first
};

}  // namespace tarvelix::test_support
