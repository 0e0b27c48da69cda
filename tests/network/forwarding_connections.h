/*
 * Each override calls the same method on a shared inner object and returns its result untouched,
 * errors included, so a derived class overrides just the call it cares about and reaches the real
 * one through this class's version.
 */
#pragma once
// Connection objects that hand every call on to others, for test wrappers
// that watch or change one call and leave the rest alone.

#include <memory>
#include <utility>

#include "platform/network_connections.h"

namespace tarvelix::network {

class ForwardingConnections : public platform::NetworkConnections {
 public:
  explicit ForwardingConnections(std::shared_ptr<platform::NetworkConnections> inner) : inner_(std::move(inner)) {}

  std::expected<std::vector<platform::NetworkInfo>, platform::NetworkListError> networks() const override {
    return inner_->networks();
  }
  std::expected<std::vector<platform::NetConnectionEntry>, platform::NetworkListError> connections() const override {
    return inner_->connections();
  }
  std::expected<void, platform::ComError> set_proxy_blanket(const platform::Guid& connection) override {
    return inner_->set_proxy_blanket(connection);
  }
  std::expected<void, platform::ComError> rename(const platform::Guid& connection, std::string_view new_name) override {
    return inner_->rename(connection, new_name);
  }
  std::expected<void, platform::ComError> disconnect(const platform::Guid& connection) override {
    return inner_->disconnect(connection);
  }
  std::expected<void, platform::ComError> connect(const platform::Guid& connection) override {
    return inner_->connect(connection);
  }

 private:
  // Shared with whoever passed it in, and dereferenced without a check, so it must not be null. It
  // is private: a derived class goes through the methods above.
  std::shared_ptr<platform::NetworkConnections> inner_;
};

}  // namespace tarvelix::network
