#pragma once
// An address that drops packets, inside a network namespace the test made
// (never use it in the machine's namespace): TCP to 127.0.0.1 on one port is
// routed out a veth link to a neighbour that is not there, so its handshakes
// go unanswered while the rest of the loopback works. Undone when it goes.

#include <cstdint>
#include <fstream>
#include <string>

#include "support/veth_pair.h"

namespace tarvelix::test_support {

class DroppedLoopbackPort {
 public:
  explicit DroppedLoopbackPort(std::uint16_t port) {
    // The loopback's own routes are looked up after the one rule of this port.
    made_ = link_.made() && allow_loopback_addresses(kLink) &&
            run_ip({"rule", "add", "pref", "100", "lookup", "local"}) && run_ip({"rule", "del", "pref", "0"}) &&
            run_ip({"rule", "add", "pref", "10", "to", "127.0.0.1/32", "ipproto", "tcp", "dport", std::to_string(port),
                    "lookup", kTable}) &&
            run_ip({"route", "add", "table", kTable, "127.0.0.1/32", "dev", kLink}) &&
            run_ip({"neigh", "replace", "127.0.0.1", "lladdr", "02:00:00:00:00:01", "dev", kLink, "nud", "permanent"});
  }
  ~DroppedLoopbackPort() {
    run_ip({"rule", "del", "pref", "10"});
    run_ip({"rule", "add", "pref", "0", "lookup", "local"});
    run_ip({"rule", "del", "pref", "100"});
  }
  DroppedLoopbackPort(const DroppedLoopbackPort&) = delete;
  DroppedLoopbackPort& operator=(const DroppedLoopbackPort&) = delete;

  bool made() const { return made_; }

 private:
  static constexpr const char* kLink = "tdrop0";
  static constexpr const char* kTable = "47";

  // 127.0.0.0/8 may then leave through the link instead of being refused.
  static bool allow_loopback_addresses(const std::string& link) {
    std::ofstream setting("/proc/sys/net/ipv4/conf/" + link + "/route_localnet");
    setting << "1";
    return static_cast<bool>(setting.flush());
  }

  VethPair link_{kLink, "tdrop1"};
  bool made_ = false;
};

}  // namespace tarvelix::test_support
