// The TCP-ACK check: which targets already hold the tuned values, read from
// the seeded TCP/IP interface keys without writing anything, and every
// problem inside the answer.

#include <gtest/gtest.h>

#include <string>

#include "platform/standin/registry_standin.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/tcp_ack_machine.h"
#include "vpn_client/tcp_ack_registry.h"

namespace tarvelix::vpn_client {
namespace {

using namespace tcp_ack_test;
using core::Json;
using platform::RegistryValue;
using test_support::client_config;
using test_support::Host;
using test_support::HostOptions;

// Builds the whole expected answer, so each case also checks that nothing turns up in a list where
// it should be empty.
Json check_answer(bool needed, Json targets, Json unchanged, Json missing, Json errors) {
  return {
      {"ok",
       {{"needed", needed}, {"targets", targets}, {"unchanged", unchanged}, {"missing", missing}, {"errors", errors}}}};
}

// Both adapters present; each key as given; `denied` names a key that
// refuses every access.
struct AckMachine {
  // A key holds the tuned values unless a case replaces them; `std::nullopt` means that the key
  // does not exist at all.
  SeededKey physical = tuned_values();
  SeededKey vpn = tuned_values();
  std::string denied{};
};

// The seed function keeps its own copy of `machine`, because callers pass temporaries that are
// gone by the time it runs.
HostOptions seeded(const AckMachine& machine) {
  HostOptions options;
  options.seed = [machine](platform::TestPlatform& platform) {
    seed_two_adapters(platform);
    seed_interface_key(*platform.registry, kEthernetGuid, machine.physical);
    seed_interface_key(*platform.registry, kVpnGuid, machine.vpn);
    // The permissions are set last, after the key and its values have been put in place.
    if (!machine.denied.empty()) {
      (void)platform.standins().registry->set_key_permissions(platform::tcpip_interface_key(machine.denied),
                                                              platform::standin::KeyPermissions::none);
    }
  };
  return options;
}

// A braced list of plain strings becomes a JSON array, which is the form of the answer's lists.
const Json kBoth = {"physical:Ethernet", "softether:Tarvelix VPN"};

// A target counts as tuned when all three values match as 32-bit numbers of either byte order: 1,
// 1 and 0. The text 0 or an 8-byte 1 does not match, and a missing key is a target to tune, not an
// error. `needed` is true when `targets` has an entry, so the refused key, listed under `missing`
// and `errors`, leaves it false.
TEST(TcpAckCheck, SortsEachTargetByItsThreeValues) {
  // Spelled out here and not taken from `tcpip_interface_key`, so the path in the error message is
  // checked against fixed text.
  const std::string denied_path = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + kVpnGuid;
  const struct {
    const char* name;
    AckMachine machine;
    Json answer;
  } cases[] = {
      {"both tuned", {}, check_answer(false, Json::array(), kBoth, Json::array(), Json::array())},
      {"the VPN key lacks TcpAckFrequency",
       {.vpn = tuned_except("TcpAckFrequency", std::nullopt)},
       check_answer(true, {"softether:Tarvelix VPN"}, {"physical:Ethernet"}, Json::array(), Json::array())},
      {"a big-endian TCPNoDelay of 1 counts as 1",
       {.physical = tuned_except("TCPNoDelay", RegistryValue::dword_big_endian(1))},
       check_answer(false, Json::array(), kBoth, Json::array(), Json::array())},
      {"TcpDelAckTicks as the text 0",
       {.physical = tuned_except("TcpDelAckTicks", RegistryValue::string("0"))},
       check_answer(true, {"physical:Ethernet"}, {"softether:Tarvelix VPN"}, Json::array(), Json::array())},
      {"TcpAckFrequency of 2",
       {.physical = tuned_except("TcpAckFrequency", RegistryValue::dword(2))},
       check_answer(true, {"physical:Ethernet"}, {"softether:Tarvelix VPN"}, Json::array(), Json::array())},
      {"an 8-byte TCPNoDelay",
       {.vpn = tuned_except("TCPNoDelay", RegistryValue::qword(1))},
       check_answer(true, {"softether:Tarvelix VPN"}, {"physical:Ethernet"}, Json::array(), Json::array())},
      {"no interface keys at all",
       {.physical = std::nullopt, .vpn = std::nullopt},
       check_answer(true, kBoth, Json::array(), Json::array(), Json::array())},
      {"the VPN key refuses access",
       {.denied = kVpnGuid},
       check_answer(false, Json::array(), {"physical:Ethernet"}, {"Tarvelix VPN adapter not found"},
                    {"softether:Tarvelix VPN registry check failed: failed to read tcpip adapter registry path=" +
                     denied_path + ": Access is denied. (os error 5)"})},
  };
  for (const auto& test : cases) {
    Host host(seeded(test.machine));
    // The registry's full content is taken before and after the call; equal snapshots show that
    // the check wrote nothing, not even a missing key.
    const auto before = host.standins().registry->to_json();
    EXPECT_EQ(host.call("ov_client_check_tcp_ack_optimization", {{"config", client_config()}}), test.answer)
        << test.name;
    EXPECT_EQ(host.standins().registry->to_json(), before) << test.name;
  }
}

// The two blocks keep two outcomes apart: adapters that were looked for and not found go to
// `missing`, while a lookup that failed goes to `errors` and leaves `missing` empty.
TEST(TcpAckCheck, ReportsMissingTargetsAndAFailedResolutionInsideTheAnswer) {
  {
    HostOptions options;
    options.seed = [](platform::TestPlatform& platform) {
      // The Ethernet adapter is present and up, but with no default route it is not taken as the
      // physical target.
      seed_machine(platform, {{"Ethernet", kEthernetGuid, 4}}, {}, {});
    };
    Host host(options);
    EXPECT_EQ(host.call("ov_client_check_tcp_ack_optimization", {{"config", client_config()}}),
              check_answer(false, Json::array(), Json::array(),
                           {"physical active adapter not found", "Tarvelix VPN adapter not found"}, Json::array()));
  }
  {
    HostOptions options;
    // The adapters are the usual two, yet neither is reported in a list, because resolution ends
    // at the route table.
    options.seed = seed_unreadable_route_table;
    Host host(options);
    EXPECT_EQ(host.call("ov_client_check_tcp_ack_optimization", {{"config", client_config()}}),
              check_answer(false, Json::array(), Json::array(), Json::array(), {"GetIpForwardTable2 failed: 5"}));
  }
}

TEST(TcpAckCheck, TheCompletionRecordCarriesTheAnswerAsItsResult) {
  // Leaving out the VPN key alone puts one entry in `targets` and one in `unchanged`, so the
  // recorded result has both to carry.
  Host host(seeded({.vpn = std::nullopt}));
  // Telemetry is started before the command so that its records can be read from the store
  // afterwards.
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  const Json answer = host.call("ov_client_check_tcp_ack_optimization", {{"config", client_config()}});
  ASSERT_EQ(answer,
            check_answer(true, {"softether:Tarvelix VPN"}, {"physical:Ethernet"}, Json::array(), Json::array()));
  // The page's text keeps the field order.
  EXPECT_EQ(
      core::to_json_text(answer["ok"]),
      R"({"needed":true,"targets":["softether:Tarvelix VPN"],"unchanged":["physical:Ethernet"],"missing":[],"errors":[]})");

  const auto records = test_support::client_records(host, 2);
  EXPECT_EQ(records.front().event, "native.ov_client_check_tcp_ack_optimization.started");
  const auto details = test_support::completion_details(host, "ov_client_check_tcp_ack_optimization");
  EXPECT_EQ(details["outcome"], "success");
  // The answer is turned to text and parsed again because the record's details use another JSON
  // type than the page's answer.
  EXPECT_EQ(details["result"], logstore::RecordJson::parse(core::to_json_text(answer["ok"])));
}

}  // namespace
}  // namespace tarvelix::vpn_client
