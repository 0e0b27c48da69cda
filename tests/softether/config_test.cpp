#include <gtest/gtest.h>

#include <functional>

#include "softether/config.h"

namespace tarvelix::softether {
namespace {

core::Json valid_config_json() {
  return core::Json::parse(R"({
    "accountName": "ostrevan", "nicName": "VPN", "interfaceName": "Ostrevan VPN",
    "serviceName": "OstrevanClient", "conflictingServices": ["SEVPNCLIENT"],
    "bridgeHub": "BRIDGE", "cascadeName": "cascade", "hostsPath": "C:\\Windows\\System32\\drivers\\etc\\hosts",
    "hostsMarker": "# ostrevan", "internetDns": "192.0.2.53", "defaultServer": "vpn.example.test:443",
    "defaultHub": "HUB", "defaultPassword": "pw",
    "accountDetail": {"maxTcp": 1, "interval": 1, "ttl": 0, "half": false, "bridge": false,
                      "monitor": false, "notrack": false, "noqos": false},
    "unknown": "ignored"})");
}

SoftEtherConfig valid_config() { return *decode_softether_config(valid_config_json()); }

TEST(SoftEtherConfigDecode, ObjectAndArrayFormsGiveTheSameRecord) {
  const auto from_object = decode_softether_config(valid_config_json());
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(from_object->conflicting_services, std::vector<std::string>{"SEVPNCLIENT"});
  EXPECT_EQ(from_object->account_detail.max_tcp, 1u);

  const core::Json object = valid_config_json();
  core::Json array = core::Json::array();
  for (const auto& [key, value] : object.items()) {
    if (key == "accountDetail") {
      array.push_back(core::Json::array({1, 1, 0, false, false, false, false, false}));
    } else if (key != "unknown") {
      array.push_back(value);
    }
  }
  EXPECT_EQ(decode_softether_config(array), from_object);
}

TEST(SoftEtherConfigDecode, RejectionsNameTheProblem) {
  const std::pair<std::function<void(core::Json&)>, std::string> cases[] = {
      {[](core::Json& j) { j.erase("hostsPath"); }, "missing field `hostsPath`"},
      {[](core::Json& j) { j["accountDetail"].erase("noqos"); }, "missing field `noqos`"},
      {[](core::Json& j) { j["nicName"] = nullptr; }, "invalid type: null, expected a string"},
      {[](core::Json& j) {
         j["conflictingServices"] = {"a", 1};
       },
       "invalid type: integer `1`, expected a string"},
      {[](core::Json& j) { j["accountDetail"]["maxTcp"] = -1; }, "invalid value: integer `-1`, expected u32"},
      {[](core::Json& j) { j["accountDetail"]["ttl"] = 4294967296ll; },
       "invalid value: integer `4294967296`, expected u32"},
      {[](core::Json& j) { j["accountDetail"]["interval"] = 1.5; }, "invalid type: floating point `1.5`, expected u32"},
      {[](core::Json& j) { j["accountDetail"]["half"] = 1; }, "invalid type: integer `1`, expected a boolean"},
      {[](core::Json& j) { j["accountDetail"] = "x"; },
       "invalid type: string \"x\", expected struct SoftEtherAccountDetail"},
      {[](core::Json& j) { j = core::Json::array({"a"}); },
       "invalid length 1, expected struct SoftEtherConfig with 14 elements"},
      {[](core::Json& j) { j = 5; }, "invalid type: integer `5`, expected struct SoftEtherConfig"},
  };
  for (const auto& [change, reason] : cases) {
    core::Json json = valid_config_json();
    change(json);
    auto decoded = decode_softether_config(json);
    ASSERT_FALSE(decoded) << reason;
    EXPECT_EQ(decoded.error(), reason);
  }
}

const std::string kName = "invalid SoftEther target name";
const std::string kConflict = "SoftEther service cannot conflict with itself";
const std::string kDefault = "invalid default SoftEther account configuration";
const std::string kNetwork = "invalid network runtime configuration";

struct ValidationCase {
  const char* label;
  std::function<void(SoftEtherConfig&)> change;
  std::string message;  // empty: valid
};

class SoftEtherConfigValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(SoftEtherConfigValidation, ChecksInOrder) {
  SoftEtherConfig config = valid_config();
  GetParam().change(config);
  const auto result = validate_softether_config(config);
  if (GetParam().message.empty()) {
    EXPECT_TRUE(result) << result.error();
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GetParam().message);
  }
}

using C = SoftEtherConfig&;
INSTANTIATE_TEST_SUITE_P(
    Table, SoftEtherConfigValidation,
    ::testing::Values(
        ValidationCase{"valid", [](C) {}, ""},
        ValidationCase{"account_trailing_blank", [](C c) { c.account_name = "acc "; }, kName},
        ValidationCase{"nic_empty", [](C c) { c.nic_name = ""; }, kName},
        ValidationCase{"interface_tab", [](C c) { c.interface_name = "a\tb"; }, kName},
        ValidationCase{"hub_colon", [](C c) { c.default_hub = "HUB:1"; }, kName},
        ValidationCase{"cascade_c1_control",
                       [](C c) {
                         c.cascade_name =
                             "a\xC2\x85"
                             "b";
                       },
                       kName},
        ValidationCase{"bridge_nbsp_only", [](C c) { c.bridge_hub = "\xC2\xA0"; }, kName},
        ValidationCase{"conflict_slash",
                       [](C c) {
                         c.conflicting_services = {"ok", "a/b"};
                       },
                       kName},
        ValidationCase{"interface_inner_blank_dash_accents",
                       [](C c) { c.interface_name = "Ethernet 2 - \xC3\xA9t\xC3\xA9"; }, ""},
        ValidationCase{"service_conflicts_other_case", [](C c) { c.conflicting_services = {"ostrevanCLIENT"}; },
                       kConflict},
        ValidationCase{"service_conflict_longer", [](C c) { c.conflicting_services = {"OstrevanClient2"}; }, ""},
        ValidationCase{"no_conflicting_services", [](C c) { c.conflicting_services.clear(); }, ""},
        ValidationCase{"server_blanks", [](C c) { c.default_server = "   "; }, kDefault},
        ValidationCase{"server_line_feed", [](C c) { c.default_server = "vpn\n"; }, kDefault},
        ValidationCase{"server_blanks_around", [](C c) { c.default_server = " [fe80::1]:443 "; }, ""},
        ValidationCase{"max_tcp_zero", [](C c) { c.account_detail.max_tcp = 0; }, kDefault},
        ValidationCase{"interval_ttl_zero",
                       [](C c) {
                         c.account_detail.interval = 0;
                         c.account_detail.ttl = 0;
                       },
                       ""},
        ValidationCase{"password_nul", [](C c) { c.default_password = std::string("a\0b", 3); }, kDefault},
        ValidationCase{"password_empty", [](C c) { c.default_password = ""; }, ""},
        ValidationCase{"name_checked_before_dns",
                       [](C c) {
                         c.nic_name = "";
                         c.internet_dns = "x";
                       },
                       kName},
        ValidationCase{"hosts_forward_slash", [](C c) { c.hosts_path = "C:/hosts"; }, ""},
        ValidationCase{"hosts_drive_relative", [](C c) { c.hosts_path = "C:hosts"; }, kNetwork},
        ValidationCase{"hosts_root_relative", [](C c) { c.hosts_path = "\\Windows\\hosts"; }, kNetwork},
        ValidationCase{"hosts_relative", [](C c) { c.hosts_path = "etc\\hosts"; }, kNetwork},
        ValidationCase{"hosts_unc", [](C c) { c.hosts_path = "\\\\server\\share\\hosts"; }, ""},
        ValidationCase{"hosts_verbatim", [](C c) { c.hosts_path = "\\\\?\\C:\\hosts"; }, ""},
        ValidationCase{"hosts_unix", [](C c) { c.hosts_path = "/etc/hosts"; }, kNetwork},
        ValidationCase{"hosts_nul", [](C c) { c.hosts_path = std::string("C:\\h\0", 5); }, kNetwork},
        ValidationCase{"marker_blank_first", [](C c) { c.hosts_marker = " #x"; }, kNetwork},
        ValidationCase{"marker_empty", [](C c) { c.hosts_marker = ""; }, kNetwork},
        ValidationCase{"marker_tab", [](C c) { c.hosts_marker = "#a\tb"; }, kNetwork},
        ValidationCase{"dns_zero", [](C c) { c.internet_dns = "0.0.0.0"; }, ""},
        ValidationCase{"dns_three_parts", [](C c) { c.internet_dns = "192.0.2"; }, kNetwork},
        ValidationCase{"dns_leading_zero", [](C c) { c.internet_dns = "192.0.2.053"; }, kNetwork},
        ValidationCase{"dns_256", [](C c) { c.internet_dns = "256.1.1.1"; }, kNetwork},
        ValidationCase{"dns_trailing_blank", [](C c) { c.internet_dns = "192.0.2.53 "; }, kNetwork},
        ValidationCase{"dns_ipv6", [](C c) { c.internet_dns = "2001:db8::53"; }, kNetwork},
        ValidationCase{"dns_five_parts", [](C c) { c.internet_dns = "1.2.3.4.5"; }, kNetwork},
        ValidationCase{"dns_plus", [](C c) { c.internet_dns = "+1.2.3.4"; }, kNetwork}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tarvelix::softether
