#pragma once
// A stand-in for the VPN client's administration RPC on 127.0.0.1: it
// answers the handshake with a chosen code and each call with a chosen reply,
// including faults a real client never produces.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "softether/client_rpc.h"
#include "softether/pack.h"
#include "softether/password_hash.h"

namespace tarvelix::test_support {

// A reply: a PACK sent with its length prefix, or raw bytes sent as they are
// followed by closing the connection.
struct ServiceReply {
  softether::SoftEtherPack pack;
  std::optional<softether::Bytes> raw;
};

ServiceReply ok_reply(softether::SoftEtherPack pack = {});
ServiceReply error_reply(std::uint32_t error, std::optional<std::uint32_t> error_code = std::nullopt);
ServiceReply raw_reply(softether::Bytes bytes);

struct RecordedCall {
  std::string function;
  softether::SoftEtherPack request;  // as received, with function_name
};

class FakeClientService {
 public:
  using Handler = std::function<ServiceReply(const RecordedCall& call)>;

  FakeClientService();
  ~FakeClientService();
  FakeClientService(const FakeClientService&) = delete;
  FakeClientService& operator=(const FakeClientService&) = delete;

  std::uint16_t port() const { return port_; }

  void set_handshake_answer(std::uint32_t answer);
  // Answers every call but the "GetClientVersion" probe (see set_probe_reply).
  void set_handler(Handler handler);
  void set_probe_reply(ServiceReply reply);

  std::vector<softether::PasswordHash> received_hashes() const;
  // Calls after the probe, in order.
  std::vector<RecordedCall> calls() const;
  int connections() const;

 private:
  void serve();
  void serve_connection(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::uint32_t answer_ = 0;
  Handler handler_;
  ServiceReply probe_reply_;
  std::vector<softether::PasswordHash> hashes_;
  std::vector<RecordedCall> calls_;
  int connections_ = 0;
  std::thread thread_;
};

// An environment that reaches only `ports` (no registry, no config files).
softether::ClientRpcEnvironment environment_for_ports(std::vector<std::uint16_t> ports);

// A loopback port that nothing listens on.
std::uint16_t closed_loopback_port();

}  // namespace tarvelix::test_support
