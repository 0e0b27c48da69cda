#include "softether/client_rpc.h"

#include <algorithm>
#include <array>

#include "softether/rpc_call.h"

namespace tarvelix::softether {
namespace {

constexpr const char* kClientKey = "Software\\SoftEther Project\\SoftEther VPN\\Client";
constexpr const char* kLoopback = "127.0.0.1";

std::optional<std::uint16_t> registry_port(const platform::Registry& registry) {
  const platform::RegistryKey key{platform::RegistryHive::local_machine, kClientKey};
  if (!registry.open_key(key, platform::RegistryAccess::read)) return std::nullopt;
  auto value = registry.read_value(key, "RpcPort");
  if (!value || value->data.size() != 4) return std::nullopt;
  const auto& d = value->data;
  std::uint32_t number = 0;
  if (value->type == platform::RegistryType::dword)
    number = d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t{d[3]} << 24);
  else if (value->type == platform::RegistryType::dword_big_endian)
    number = (std::uint32_t{d[0]} << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
  else return std::nullopt;
  if (number > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

CommandError rpc_failure(std::int32_t code, std::string message) {
  return command_error_from_string(code, "softether-rpc", std::move(message));
}

CommandError judge_handshake_answer(std::uint32_t answer, const std::string& address) {
  if (answer == 1) return rpc_failure(1, "SoftEther rpc authentication failed");
  if (answer == 2) return rpc_failure(2, "SoftEther remote configuration is disabled");
  if (answer < 1024)
    return rpc_failure(static_cast<std::int32_t>(answer),
                       "SoftEther rpc handshake failed with code " + std::to_string(answer));
  return rpc_failure(1, "invalid SoftEther rpc handshake response from " + address + ": " + std::to_string(answer));
}

// A port's failure; `refused` when the client itself read the hash and
// turned it down (answers 1 to 1023), the most telling failure of all.
struct PortFailure {
  CommandError error;
  bool refused = false;
};

std::expected<platform::TcpStream, PortFailure> handshake(const ClientRpcEnvironment& env, std::uint16_t port,
                                                          const PasswordHash& hash) {
  const std::string address = std::string(kLoopback) + ":" + std::to_string(port);
  auto stream = platform::TcpStream::connect(kLoopback, port, env.connect_timeout);
  if (!stream)
    return std::unexpected(PortFailure{
        rpc_failure(1, "failed to connect to SoftEther client rpc at " + address + ": " + stream.error().text())});

  auto io = stream->set_read_timeout(env.io_timeout);
  if (io) io = stream->set_write_timeout(env.io_timeout);
  constexpr std::array<std::uint8_t, 4> kVersion{0, 0, 0, 1};
  if (io) io = stream->write_all(kVersion);
  if (io) io = stream->write_all(hash);
  std::array<std::uint8_t, 4> answer_bytes{};
  if (io) io = stream->read_exact(answer_bytes);
  if (!io) return std::unexpected(PortFailure{rpc_io_error(io.error())});

  const std::uint32_t answer = (std::uint32_t{answer_bytes[0]} << 24) | (std::uint32_t{answer_bytes[1]} << 16) |
                               (std::uint32_t{answer_bytes[2]} << 8) | answer_bytes[3];
  if (answer != 0) return std::unexpected(PortFailure{judge_handshake_answer(answer, address), answer < 1024});
  return std::move(*stream);
}

}  // namespace

std::vector<std::uint16_t> collect_rpc_ports(const ClientRpcEnvironment& env) {
  std::vector<std::uint16_t> ports;
  if (env.registry)
    if (auto port = registry_port(*env.registry)) ports.push_back(*port);
  for (auto port : env.fixed_ports)
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  return ports;
}

std::expected<platform::TcpStream, CommandError> connect_client_rpc(const ClientRpcEnvironment& env) {
  const PasswordHash hash = env.files ? read_client_password_hash(*env.environment, *env.files) : sha0_digest({});
  // A later port that merely is closed must not hide why the client refused.
  std::optional<CommandError> refusal;
  std::optional<CommandError> last_error;
  for (auto port : collect_rpc_ports(env)) {
    auto stream = handshake(env, port, hash);
    if (!stream) {
      if (stream.error().refused && !refusal) refusal = stream.error().error;
      last_error = std::move(stream.error().error);
      continue;
    }
    // The probe proves the connection really serves the RPC.
    if (auto probe = rpc_call(*stream, "GetClientVersion", {}); !probe)
      return std::unexpected(std::move(probe.error()));
    return std::move(*stream);
  }
  if (refusal) return std::unexpected(std::move(*refusal));
  if (!last_error) return std::unexpected(rpc_failure(1, "no SoftEther client rpc port to try"));
  return std::unexpected(std::move(*last_error));
}

std::expected<void, CommandError> wait_client_rpc_ready(const ClientRpcEnvironment& env,
                                                        std::chrono::milliseconds time_limit,
                                                        std::chrono::milliseconds retry_interval) {
  platform::Clock& clock = *env.clock;
  const auto start = clock.steady_now();
  for (unsigned attempts = 1;; ++attempts) {
    auto connection = connect_client_rpc(env);
    if (connection) return {};
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start);
    if (elapsed >= time_limit) {
      CommandError& last = connection.error();
      return std::unexpected(
          command_error_from_string(last.code, last.source,
                                    "SoftEther local rpc was not ready after " + std::to_string(elapsed.count()) +
                                        "ms (attempts=" + std::to_string(attempts) + "): " + last.message));
    }
    clock.sleep_for(retry_interval);
  }
}

}  // namespace tarvelix::softether
