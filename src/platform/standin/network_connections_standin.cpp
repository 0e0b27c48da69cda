/*
 * Answers network and connection listings from a seeded list and applies connection calls to it,
 * all under one mutex. Listings first go through pass_hold, where a test can stall them;
 * connection calls and the test's own queries lock directly, so they still work during a hold.
 */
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
    // Changed under the mutex so that a listing about to wait cannot miss it; the notify comes
    // after unlocking, so woken threads need not wait for this one.
    holding_ = false;
  }
  released_.notify_all();
}

std::size_t NetworkConnectionsStandin::held_calls() const {
  std::lock_guard lock(mutex_);
  return held_calls_;
}

NetworkList NetworkConnectionsStandin::list() const {
  std::lock_guard lock(mutex_);
  return list_;
}

std::vector<NetConnectionCallRecord> NetworkConnectionsStandin::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t NetworkConnectionsStandin::connection_listings() const {
  std::lock_guard lock(mutex_);
  return connection_listings_;
}

// Waiting gives up the mutex, so held_calls() can see the count and release() can get in. The
// condition is checked again on each wake-up, so a new hold() set before the thread wakes keeps it
// blocked. The lock is handed to the caller, leaving no gap between passing the hold and reading
// the list.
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
  // Counted after the hold, so a stalled listing does not show in the count until it is released.
  ++connection_listings_;
  return list_.list_connections();
}

std::expected<void, ComError> NetworkConnectionsStandin::call(NetConnectionCall call, const Guid& connection,
                                                              std::string_view new_name) {
  std::lock_guard lock(mutex_);
  // Recorded before the call runs, so failed calls are noted too, and under the same lock, so the
  // record's order is the order in which the list changed.
  calls_.push_back({call, connection, std::string(new_name)});
  return list_.call(call, connection, new_name);
}

std::expected<void, ComError> NetworkConnectionsStandin::set_proxy_blanket(const Guid& connection) {
  return call(NetConnectionCall::set_proxy_blanket, connection);
}

std::expected<void, ComError> NetworkConnectionsStandin::rename(const Guid& connection, std::string_view new_name) {
  return call(NetConnectionCall::rename, connection, new_name);
}

std::expected<void, ComError> NetworkConnectionsStandin::disconnect(const Guid& connection) {
  return call(NetConnectionCall::disconnect, connection);
}

std::expected<void, ComError> NetworkConnectionsStandin::connect(const Guid& connection) {
  return call(NetConnectionCall::connect, connection);
}

}  // namespace tarvelix::platform::standin
