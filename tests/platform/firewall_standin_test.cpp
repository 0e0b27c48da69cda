// The stand-in firewall: several rules of one name, lookups and removals of
// the first, a missing name, and its section of the machine file.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/json.h"
#include "platform/standin/firewall_json.h"
#include "platform/standin/firewall_standin.h"
#include "platform/standin/machine_file.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

TEST(FirewallStandin, KeepsRulesOfOneNameInOrderInTheMachineFile) {
  TempFolder folder;
  const auto path = folder.path() / "machine.json";
  write_file(path, R"({"registry": {}, "firewallRules": [
    {"name": "Agent", "applicationName": "C:\\old.exe", "enabled": true},
    {"name": "Agent", "applicationName": "C:\\new.exe", "enabled": true}]})");
  {
    auto firewall = FirewallStandin::open(*MachineFile::open(path));
    ASSERT_TRUE(firewall) << firewall.error();
    EXPECT_EQ((*firewall)->item("Agent")->application_name, "C:\\old.exe");
    // Names are compared with their case, so "agent" does not find "Agent".
    EXPECT_EQ((*firewall)->item("agent"), std::unexpected(kFirewallRuleNotFound));
    // A removal takes the first rule of that name and leaves the rest: old.exe goes, and the next
    // lookup finds new.exe.
    ASSERT_TRUE((*firewall)->remove("Agent"));
    EXPECT_EQ((*firewall)->item("Agent")->application_name, "C:\\new.exe");
    ASSERT_TRUE((*firewall)->add(
        {.name = "Block", .direction = 2, .action = 0, .enabled = true, .protocol = 17, .local_ports = "53"}));
    // This takes the last "Agent", so the removal after it has nothing to match and returns the
    // error, while "Block" stays for the check of the file.
    ASSERT_TRUE((*firewall)->remove("Agent"));
    EXPECT_EQ((*firewall)->remove("Agent"), std::unexpected(kFirewallRuleNotFound));
  }
  const auto stored = Json::parse(read_file(path));
  EXPECT_EQ(stored["registry"], Json::object());  // the other sections stay
  // The added rule was given neither an application name nor profiles: the first is left out of
  // the file, while the second is written with its default, 2147483647.
  EXPECT_EQ(stored["firewallRules"].dump(), Json::parse(R"([{"name": "Block", "direction": 2, "action": 0,
    "enabled": true, "protocol": 17, "localPorts": "53", "profiles": 2147483647}])")
                                                .dump());
}

TEST(FirewallJson, DefaultsWhatIsLeftOutAndNamesTheRuleAtFault) {
  EXPECT_EQ(firewall_rules_from_json(Json::parse(R"([{"name": "A"}])"))->rules(),
            std::vector<FirewallRule>{{.name = "A"}});
  // A null section stands for no rules and is not an error.
  EXPECT_EQ(firewall_rules_from_json(nullptr), FirewallRules{});

  // Rules are counted from 0 in the messages, so the second one without a name is "rule 1". The
  // value 4294967295 would fit 32 unsigned bits but is past the signed maximum of 2147483647.
  const std::pair<const char*, std::string> bad[] = {
      {R"({})", "invalid type: map, expected a sequence"},
      {R"([1])", "rule 0: invalid type: integer `1`, expected struct FirewallRule"},
      {R"([{"name": "A"}, {"direction": 1}])", "rule 1: missing field `name`"},
      {R"([{"name": "A", "protocol": "6"}])", "rule 0: `protocol`: invalid type: string \"6\", expected i32"},
      {R"([{"name": "A", "profiles": 4294967295}])",
       "rule 0: `profiles`: invalid value: integer `4294967295`, expected i32"},
      {R"([{"name": "A", "enabled": 1}])", "rule 0: `enabled`: invalid type: integer `1`, expected a boolean"},
      {R"([{"name": "A", "remotePorts": "80"}])",
       "rule 0: unknown field `remotePorts`, expected one of `name`, `applicationName`, `direction`, `action`, "
       "`enabled`, `protocol`, `localPorts`, `profiles`"},
  };
  for (const auto& [text, error] : bad) {
    EXPECT_EQ(firewall_rules_from_json(Json::parse(text)), std::unexpected(error)) << text;
  }
}

}  // namespace
}  // namespace tarvelix::platform::standin
