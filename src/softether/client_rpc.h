#pragma once
// Opening an authenticated connection to the VPN client's administration RPC
// on this machine: port discovery, the password-hash handshake and the
// "GetClientVersion" probe.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/sockets/tcp_stream.h"
#include "softether/command_error.h"
#include "softether/password_hash.h"

namespace tarvelix::softether {

// Where the client's settings come from, and the limits of a connection.
struct ClientRpcEnvironment {
  std::shared_ptr<const platform::Registry> registry;  // RpcPort; none: fixed ports only
  std::shared_ptr<const platform::Environment> environment = platform::make_process_environment();  // ProgramData
  std::shared_ptr<const platform::FileSystem> files;  // vpn_client.config; none: the empty password
  std::vector<std::uint16_t> fixed_ports{9930, 9931, 9932, 9933, 9934};
  std::chrono::milliseconds connect_timeout{500};
  std::chrono::milliseconds io_timeout{30000};
  std::shared_ptr<platform::Clock> clock = platform::make_system_clock();  // of wait_client_rpc_ready
};

// The registry's RpcPort (when usable) first, then the fixed ports, without repeats.
std::vector<std::uint16_t> collect_rpc_ports(const ClientRpcEnvironment& env);

// Tries every candidate port on 127.0.0.1. When all fail: the first port
// where the client refused the handshake (answers 1 to 1023), else the last
// port's error.
std::expected<platform::TcpStream, CommandError> connect_client_rpc(const ClientRpcEnvironment& env);

// Connects (and closes again) until it works or `time_limit` has passed
// after a failed attempt; there is always one attempt.
std::expected<void, CommandError> wait_client_rpc_ready(const ClientRpcEnvironment& env,
                                                        std::chrono::milliseconds time_limit,
                                                        std::chrono::milliseconds retry_interval);

}  // namespace tarvelix::softether
