#pragma once
// The stand-in Network List Manager and connection objects: networks and
// connections that tests seed, in memory only, changed by the connection
// calls as network_list.h says. It notes every connection call and counts
// the connection listings, so tests can tell what was asked. A test that
// needs a listing to stall holds the stand-in: every listing then blocks
// until release(). Safe to use from several threads.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network_connections.h"
#include "platform/standin/network_list.h"

namespace tarvelix::platform::standin {

struct NetConnectionCallRecord {
  NetConnectionCall call;
  Guid connection;
  std::string new_name;  // for a rename

  friend bool operator==(const NetConnectionCallRecord&, const NetConnectionCallRecord&) = default;
};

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
  // The networks and connections as the calls left them.
  NetworkList list() const;
  // Every connection call so far, failed ones included, in order.
  std::vector<NetConnectionCallRecord> calls() const;
  std::size_t connection_listings() const;

  std::expected<std::vector<NetworkInfo>, NetworkListError> networks() const override;
  std::expected<std::vector<NetConnectionEntry>, NetworkListError> connections() const override;
  std::expected<void, ComError> set_proxy_blanket(const Guid& connection) override;
  std::expected<void, ComError> rename(const Guid& connection, std::string_view new_name) override;
  std::expected<void, ComError> disconnect(const Guid& connection) override;
  std::expected<void, ComError> connect(const Guid& connection) override;

 private:
  // Returns with the lock held once no hold is in force.
  std::unique_lock<std::mutex> pass_hold() const;
  std::expected<void, ComError> call(NetConnectionCall call, const Guid& connection, std::string_view new_name = {});

  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  mutable std::size_t held_calls_ = 0;
  bool holding_ = false;
  NetworkList list_;
  std::vector<NetConnectionCallRecord> calls_;
  mutable std::size_t connection_listings_ = 0;
};

}  // namespace tarvelix::platform::standin
