// A client whose RPC refuses the handshake on the registry's RpcPort while
// the fixed ports are closed (this test program's own network namespace):
// the page learns why the client refused, not that the last port was closed.

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/standin/registry_standin.h"
#include "softether/fake_client_service.h"
#include "support/network_namespace.h"
#include "support/skip_or_fail.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/real_client_fixture.h"

namespace tarvelix::vpn_client {
namespace {

using core::Json;
using test_support::FakeClientService;
using test_support::Host;
using test_support::HostOptions;

const platform::RegistryKey kClientKey{platform::RegistryHive::local_machine,
                                       "Software\\SoftEther Project\\SoftEther VPN\\Client"};

TEST(RpcRefusal, TheClientsHandshakeRefusalReachesThePage) {
  if (!test_support::in_own_network_namespace()) {
    TARVELIX_SKIP_OR_FAIL("no network namespace of its own, so the client's fixed ports may be taken");
  }
  // Declared before the host, since the seed below needs its port and holds it by reference.
  FakeClientService service;
  HostOptions options;
  options.seed = [&](platform::Platform& platform) {
    // The key is created before the value is written into it. An ASSERT here leaves the seed
    // function, not the test.
    ASSERT_TRUE(platform.registry->create_key(kClientKey));
    ASSERT_TRUE(platform.registry->write_value(kClientKey, "RpcPort", platform::RegistryValue::dword(service.port())));
  };
  Host host(std::move(options));
  // The answer number comes back as the error's code: answer 2 gives code 2 and its own message.
  const struct {
    std::uint32_t answer;
    int code;
    std::string message;
  } cases[] = {
      {1, 1, "SoftEther rpc authentication failed"},
      {2, 2, "SoftEther remote configuration is disabled"},
  };
  // One host serves both cases, so a refusal must not stop the next call from trying the handshake
  // again.
  for (const auto& c : cases) {
    service.set_handshake_answer(c.answer);
    const Json answer = host.call("ov_client_list_nic", {{"config", test_support::client_config()}});
    // The comparison is between JSON texts, so the null fields `cause` and `operation` must be
    // present and not left out.
    EXPECT_EQ(test_support::original(answer), Json({{"cause", nullptr},
                                                    {"code", c.code},
                                                    {"message", c.message},
                                                    {"operation", nullptr},
                                                    {"source", "softether-rpc"}})
                                                  .dump());
  }
  // Two calls make two connections: a refused handshake is not repeated within a call. A retry
  // would raise this count.
  EXPECT_EQ(service.connections(), 2);
}

}  // namespace
}  // namespace tarvelix::vpn_client
