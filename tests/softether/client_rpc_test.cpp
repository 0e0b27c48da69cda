#include <gtest/gtest.h>

#include "platform/standin/registry_standin.h"
#include "softether/client_rpc.h"
#include "softether/fake_client_service.h"

namespace tarvelix::softether {
namespace {

using test_support::FakeClientService;

const platform::RegistryKey kClientKey{platform::RegistryHive::local_machine,
                                       "Software\\SoftEther Project\\SoftEther VPN\\Client"};

std::shared_ptr<platform::Registry> registry_with_port(const platform::RegistryValue& value) {
  auto registry = std::make_shared<platform::standin::RegistryStandin>();
  EXPECT_TRUE(registry->create_key(kClientKey));
  EXPECT_TRUE(registry->write_value(kClientKey, "RpcPort", value));
  return registry;
}

std::string address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST(RpcPorts, RegistryPortComesFirstWithoutRepeats) {
  auto env = test_support::environment_for_ports({9930, 9931, 9932, 9933, 9934});
  const std::vector<std::uint16_t> fixed{9930, 9931, 9932, 9933, 9934};
  EXPECT_EQ(collect_rpc_ports(env), fixed);

  env.registry =
      registry_with_port(platform::RegistryValue{platform::RegistryType::dword_big_endian, {0, 0, 0x26, 0xCA}});
  EXPECT_EQ(collect_rpc_ports(env), fixed);  // 9930 read big-endian, not tried twice

  env.registry = registry_with_port(platform::RegistryValue::dword(5555));
  EXPECT_EQ(collect_rpc_ports(env), (std::vector<std::uint16_t>{5555, 9930, 9931, 9932, 9933, 9934}));

  env.registry = registry_with_port(platform::RegistryValue::dword(0));
  EXPECT_EQ(collect_rpc_ports(env).front(), 0);

  for (const auto& ignored :
       {platform::RegistryValue::dword(70000), platform::RegistryValue::string("5555"),
        platform::RegistryValue::qword(5555), platform::RegistryValue{platform::RegistryType::dword, {1, 2, 3}}}) {
    env.registry = registry_with_port(ignored);
    EXPECT_EQ(collect_rpc_ports(env), fixed);
  }
  env.registry = std::make_shared<platform::standin::RegistryStandin>();  // no key at all
  EXPECT_EQ(collect_rpc_ports(env), fixed);
}

TEST(ClientRpcHandshake, AnswersOtherThanZeroFailTheirWay) {
  FakeClientService service;
  const auto env = test_support::environment_for_ports({service.port()});
  const std::string at = address(service.port());
  const std::tuple<std::uint32_t, std::int32_t, std::string> cases[] = {
      {1, 1, "SoftEther rpc authentication failed"},
      {2, 2, "SoftEther remote configuration is disabled"},
      {3, 3, "SoftEther rpc handshake failed with code 3"},
      {1023, 1023, "SoftEther rpc handshake failed with code 1023"},
      {1024, 1, "invalid SoftEther rpc handshake response from " + at + ": 1024"},
      {0xFFFFFFFF, 1, "invalid SoftEther rpc handshake response from " + at + ": 4294967295"},
  };
  for (const auto& [answer, code, message] : cases) {
    service.set_handshake_answer(answer);
    auto connection = connect_client_rpc(env);
    ASSERT_FALSE(connection) << answer;
    EXPECT_EQ(connection.error(), command_error_from_str(code, "softether-rpc", message));
  }
}

TEST(ClientRpcHandshake, SendsVersionAndTheEmptyPasswordHashByDefault) {
  FakeClientService service;
  auto connection = connect_client_rpc(test_support::environment_for_ports({service.port()}));
  ASSERT_TRUE(connection) << connection.error().message;
  const auto hashes = service.received_hashes();
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(core::to_hex_lower(hashes[0]), "f96cea198ad1dd5617ac084a3d92c6107708c0ef");
  EXPECT_TRUE(service.calls().empty());  // only the probe so far
}

TEST(ClientRpcHandshake, FailedAuthenticationMovesOnToTheNextPort) {
  FakeClientService refusing;
  FakeClientService accepting;
  refusing.set_handshake_answer(1);
  auto env = test_support::environment_for_ports({accepting.port()});
  env.registry = registry_with_port(platform::RegistryValue::dword(refusing.port()));
  auto connection = connect_client_rpc(env);
  ASSERT_TRUE(connection) << connection.error().message;
  EXPECT_EQ(refusing.connections(), 1);
  EXPECT_EQ(accepting.connections(), 1);
}

TEST(ClientRpcHandshake, TheFirstRefusalOfTheClientIsReportedElseTheLastPortsError) {
  FakeClientService authentication;
  authentication.set_handshake_answer(1);
  FakeClientService disabled;
  disabled.set_handshake_answer(2);
  FakeClientService stranger;  // not the client: its answer is no handshake code
  stranger.set_handshake_answer(1024);
  const std::uint16_t closed = test_support::closed_loopback_port();
  const std::string refused_at_closed =
      "failed to connect to SoftEther client rpc at " + address(closed) + ": Connection refused (os error 111)";
  const struct {
    std::vector<std::uint16_t> ports;
    CommandError error;
  } cases[] = {
      {{authentication.port(), closed},
       command_error_from_str(1, "softether-rpc", "SoftEther rpc authentication failed")},
      {{closed, disabled.port(), authentication.port(), closed},
       command_error_from_str(2, "softether-rpc", "SoftEther remote configuration is disabled")},
      {{stranger.port(), closed}, command_error_from_str(1, "softether-rpc", refused_at_closed)},
      {{closed, closed}, command_error_from_str(1, "softether-rpc", refused_at_closed)},
  };
  for (const auto& c : cases) {
    auto connection = connect_client_rpc(test_support::environment_for_ports(c.ports));
    ASSERT_FALSE(connection) << c.error.message;
    EXPECT_EQ(connection.error(), c.error);
  }
}

TEST(ClientRpcHandshake, FixedPortsAreTriedInOrderWhenNothingListens) {
  ClientRpcEnvironment env;  // the product's defaults: 9930 to 9934, nothing listening here
  auto connection = connect_client_rpc(env);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().code, 1);
  EXPECT_TRUE(connection.error().message.starts_with("failed to connect to SoftEther client rpc at 127.0.0.1:9934: "))
      << connection.error().message;
}

TEST(ClientRpcHandshake, FailedProbeEndsTheSearch) {
  FakeClientService first;
  FakeClientService second;
  first.set_probe_reply(test_support::error_reply(31));
  auto env = test_support::environment_for_ports({first.port(), second.port()});
  auto connection = connect_client_rpc(env);
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().code, 31);
  EXPECT_EQ(connection.error().operation, "GetClientVersion");
  EXPECT_EQ(second.connections(), 0);
}

TEST(WaitClientRpcReady, ZeroTimeLimitMakesOneAttempt) {
  const std::uint16_t closed = test_support::closed_loopback_port();
  auto ready = wait_client_rpc_ready(test_support::environment_for_ports({closed}), std::chrono::milliseconds(0),
                                     std::chrono::milliseconds(10));
  ASSERT_FALSE(ready);
  const std::string& message = ready.error().message;
  EXPECT_TRUE(message.starts_with("SoftEther local rpc was not ready after ")) << message;
  EXPECT_NE(message.find("ms (attempts=1): failed to connect to SoftEther client rpc at " + address(closed)),
            std::string::npos)
      << message;
  EXPECT_EQ(ready.error().code, 1);
  EXPECT_EQ(ready.error().source, "softether-rpc");
  EXPECT_EQ(ready.error().operation, std::nullopt);
}

TEST(WaitClientRpcReady, RetriesUntilTheLimitAndKeepsTheLastErrorsCode) {
  FakeClientService service;
  service.set_handshake_answer(7);
  auto ready = wait_client_rpc_ready(test_support::environment_for_ports({service.port()}),
                                     std::chrono::milliseconds(150), std::chrono::milliseconds(10));
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().code, 7);
  EXPECT_GE(service.connections(), 2);
  EXPECT_TRUE(ready.error().message.ends_with("): SoftEther rpc handshake failed with code 7"))
      << ready.error().message;
}

TEST(WaitClientRpcReady, SucceedsOnAWorkingService) {
  FakeClientService service;
  EXPECT_TRUE(wait_client_rpc_ready(test_support::environment_for_ports({service.port()}), std::chrono::seconds(5),
                                    std::chrono::milliseconds(10)));
  EXPECT_EQ(service.connections(), 1);
}

}  // namespace
}  // namespace tarvelix::softether
