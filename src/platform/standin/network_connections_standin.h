#pragma once
// The stand-in Network List Manager and connection objects: networks and
// connections that tests seed, in memory only. A test that needs a listing
// to stall holds the stand-in: every listing then blocks until release().
// Safe to use from several threads.

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/network_connections.h"
#include "platform/standin/network_list.h"

namespace tarvelix::platform::standin {

class NetworkConnectionsStandin final : public NetworkConnections {
 public:
  // No networks, no connections.
  NetworkConnectionsStandin() = default;
  explicit NetworkConnectionsStandin(NetworkList list);

  void seed(NetworkList list);
  void hold();
  void release();
  // Listings that are blocked by hold() right now.
  std::size_t held_calls() const;

  std::expected<std::vector<NetworkInfo>, NetworkListError> networks() const override;
  std::expected<std::vector<NetConnectionEntry>, NetworkListError> connections() const override;

 private:
  // Returns with the lock held once no hold is in force.
  std::unique_lock<std::mutex> pass_hold() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  mutable std::size_t held_calls_ = 0;
  bool holding_ = false;
  NetworkList list_;
};

}  // namespace tarvelix::platform::standin
