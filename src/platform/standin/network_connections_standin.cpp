#include "platform/standin/network_connections_standin.h"

#include <utility>

namespace tarvelix::platform::standin {

NetworkConnectionsStandin::NetworkConnectionsStandin(NetworkList list) : list_(std::move(list)) {}

void NetworkConnectionsStandin::seed(NetworkList list) {
  std::lock_guard lock(mutex_);
  list_ = std::move(list);
}

void NetworkConnectionsStandin::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void NetworkConnectionsStandin::release() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  released_.notify_all();
}

std::size_t NetworkConnectionsStandin::held_calls() const {
  std::lock_guard lock(mutex_);
  return held_calls_;
}

std::unique_lock<std::mutex> NetworkConnectionsStandin::pass_hold() const {
  std::unique_lock lock(mutex_);
  if (holding_) {
    ++held_calls_;
    released_.wait(lock, [this] { return !holding_; });
    --held_calls_;
  }
  return lock;
}

std::expected<std::vector<NetworkInfo>, NetworkListError> NetworkConnectionsStandin::networks() const {
  const auto lock = pass_hold();
  return list_.list_networks();
}

std::expected<std::vector<NetConnectionEntry>, NetworkListError> NetworkConnectionsStandin::connections() const {
  const auto lock = pass_hold();
  return list_.list_connections();
}

}  // namespace tarvelix::platform::standin
