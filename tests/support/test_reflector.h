#pragma once
// A STAMP Session-Reflector (RFC 8762, authenticated mode) on loopback with
// scripted faults, for driving real probe runs.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace tarvelix::test_support {

// How to answer one received test packet; a script answers with a list of
// these per sequence number (empty: drop the packet).
struct ReflectorReply {
  std::chrono::milliseconds delay{0};
  std::optional<std::vector<std::uint8_t>> key;   // sign with another key
  std::optional<std::size_t> length;              // cut or zero-pad the packet
  std::optional<std::uint32_t> sender_sequence;   // echo another sequence number
  std::optional<std::uint64_t> sender_timestamp;  // echo another timestamp
  std::optional<std::uint16_t> sender_error_estimate;
  bool from_other_port = false;
};

using ReflectorScript = std::function<std::vector<ReflectorReply>(std::uint32_t sequence)>;

// One faithful reply to every packet.
std::vector<ReflectorReply> answer_once(std::uint32_t sequence);

// A packet as the reflector saw it, after checking its HMAC.
struct ReceivedProbe {
  std::uint32_t sequence = 0;
  std::uint64_t timestamp = 0;
  std::uint16_t error_estimate = 0;
  bool authentic = false;
};

class TestReflector {
 public:
  // Listens on 127.0.0.1 (or ::1 with family AF_INET6), system-chosen port.
  TestReflector(std::vector<std::uint8_t> key, ReflectorScript script = answer_once, int family = AF_INET);
  ~TestReflector();
  TestReflector(const TestReflector&) = delete;
  TestReflector& operator=(const TestReflector&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<ReceivedProbe> received() const;

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::vector<std::uint8_t> bytes;
    bool from_other_port;
    std::vector<std::uint8_t> peer;  // raw sockaddr
  };

  void serve();
  void answer(const std::vector<std::uint8_t>& packet, const std::vector<std::uint8_t>& peer);
  void send_due();

  std::vector<std::uint8_t> key_;
  ReflectorScript script_;
  int socket_ = -1;
  int other_socket_ = -1;
  std::uint16_t port_ = 0;
  std::uint32_t own_sequence_ = 0;
  std::vector<Pending> pending_;
  mutable std::mutex mutex_;
  std::vector<ReceivedProbe> received_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// A Session-Reflector packet echoing the given sender fields, signed with `key`.
std::vector<std::uint8_t> reflected_packet(std::uint32_t sender_sequence, std::uint64_t sender_timestamp,
                                           std::uint16_t sender_error_estimate, const std::vector<std::uint8_t>& key,
                                           std::uint32_t own_sequence = 0);

// A loopback UDP port with nothing listening on it: datagrams sent there
// are refused. It stays so while the object lives, held by a socket that
// takes only datagrams from the discard port, so that no other socket
// (another test's, or the sender's own) can be bound to it meanwhile.
class ClosedUdpPort {
 public:
  ClosedUdpPort();
  std::uint16_t port() const { return port_; }

 private:
  platform::UniqueFd holder_;
  std::uint16_t port_;
};

}  // namespace tarvelix::test_support
