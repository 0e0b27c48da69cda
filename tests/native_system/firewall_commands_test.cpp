// The firewall commands as the page calls them, through the in-process host:
// one run of calls with their exact answers, the rules the firewall is left
// with, and each call's records.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/standin/firewall_standin.h"
#include "support/files.h"
#include "support/host_harness.h"

namespace tarvelix::native_system {
namespace {

using core::Json;
using logstore::RecordJson;
using test_support::Host;
using test_support::HostOptions;

// Used by the table of calls below, so it has to be declared first: objects at namespace scope are
// initialised in the order they appear in the file. The same holds for the command names.
const std::string not_found = "The system cannot find the file specified. (0x80070002)";

struct Call {
  std::string command;
  Json args;
  std::int32_t code;
  std::string text;  // stdout for code 0, else stderr
};

// A refused or failed call is still an "ok" answer, with a non-zero code. The text goes to stdout
// or stderr depending on the code, and the other stream must be empty.
Json answer_of(const Call& call) {
  const bool ok = call.code == 0;
  return {
      {"ok",
       {{"code", call.code}, {"signal", nullptr}, {"stdout", ok ? call.text : ""}, {"stderr", ok ? "" : call.text}}}};
}

// The ports are passed as Json so that a case can send an empty array or a number that does not
// fit a port.
Json block(std::string name, std::string dir, Json ports, std::string protocol) {
  return {{"name", std::move(name)},
          {"dir", std::move(dir)},
          {"ports", std::move(ports)},
          {"protocol", std::move(protocol)}};
}
Json allow(std::string name, std::string program) {
  return {{"name", std::move(name)}, {"programPath", std::move(program)}};
}
Json named(std::string name) { return {{"name", std::move(name)}}; }

const std::string add_block = "native_firewall_add_block_rule";
const std::string add_allow = "native_firewall_add_allow_program_rule";
const std::string remove = "native_firewall_delete_rule";
const std::string rule_exists = "native_firewall_rule_exists";

// The calls run in this order against one firewall, and each answer depends on those before it.
// "Agent" is added twice, so the first delete leaves one rule, the second removes it, and only
// then do the check and the delete answer 2. The refusals show the order of the checks: name,
// ports present, direction, protocol, port range. Port 65536 with "icmp" is therefore answered
// with the protocol, and with "TCP" as the first port out of range, ahead of 70000.
const std::vector<Call> calls = {
    // Choices are case-folded; ports keep their order, duplicates and 0.
    {add_block, block("Block SMB", "IN", {445, 139, 445}, "tcp"), 0, "Ok.\r\nRule Name: Block SMB\r\n"},
    {add_block, block(" Edge ", "Out", {0, 65535}, "udp"), 0, "Ok.\r\nRule Name:  Edge \r\n"},
    {add_allow, allow("Agent", "C:\\Agent\\agent.exe"), 0, "Ok.\r\nRule Name: Agent\r\n"},
    // A second rule of the same name is the firewall's business.
    {add_allow, allow("Agent", "C:\\Other\\other.exe"), 0, "Ok.\r\nRule Name: Agent\r\n"},
    {rule_exists, named("Agent"), 0, "Rule Name: Agent\r\n"},
    {remove, named("Agent"), 0, "Deleted rule: Agent\r\n"},
    {rule_exists, named("Agent"), 0, "Rule Name: Agent\r\n"},
    {remove, named("Agent"), 0, "Deleted rule: Agent\r\n"},
    {rule_exists, named("Agent"), 2, "firewall rule Agent not found: " + not_found},
    {remove, named("Agent"), 2, "failed to delete firewall rule Agent: " + not_found},
    // Only the add commands check the name.
    {rule_exists, named("  "), 2, "firewall rule    not found: " + not_found},
    // The first failing check answers, before any firewall call.
    {add_block, block(" \t", "sideways", Json::array(), "icmp"), 87, "firewall rule name is required"},
    {add_block, block("r", "sideways", Json::array(), "icmp"), 87, "firewall rule ports are required"},
    {add_block, block("r", " in", {80}, "tcp"), 87, "unsupported firewall direction:  in"},
    {add_block, block("r", "Inbound", {80}, "icmp"), 87, "unsupported firewall direction: inbound"},
    {add_block, block("r", "in", {80, 65536}, "icmp"), 87, "unsupported firewall protocol: ICMP"},
    {add_block, block("r", "in", {80}, "6"), 87, "unsupported firewall protocol: 6"},
    {add_block, block("r", "in", {80, 65536, 70000}, "TCP"), 87, "invalid firewall port: 65536"},
    {add_allow, allow("\xe3\x80\x80", "C:\\a.exe"), 87, "firewall rule name is required"},
    {add_allow, allow("r", " "), 87, "firewall rule program path is required"},
};

// Maps each command to the word that its records use in both the event name and the message.
const std::map<std::string, std::string> record_word = {
    {add_block, "block"}, {add_allow, "add"}, {remove, "delete"}, {rule_exists, "exists"}};

HostOptions with_machine_file() {
  HostOptions options;
  // The rule list starts empty, so the rules compared at the end can only come from the calls.
  options.machine_file = Json{{"firewallRules", Json::array()}};
  // With a manual clock no time passes during a call, which is why the records can be expected to
  // say exactly "elapsed=0ms".
  options.seed = [](platform::TestPlatform& platform) { platform::with_manual_clock(platform); };
  return options;
}

class FirewallCommandsTest : public ::testing::Test {
 protected:
  // Records are compared later, so logging has to be running before the first call. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host.wait_for_store());
  }

  Host host{with_machine_file()};
};

TEST_F(FirewallCommandsTest, CallsAnswerAndLeaveTheRulesAndRecords) {
  for (const auto& call : calls) {
    // Works on a copy, because the table is const and its arguments are needed again for the
    // expected records.
    Json args = call.args;
    args["logContext"] = {{"trace_id", "t-1"}};
    EXPECT_EQ(host.call(call.command, args), answer_of(call)) << call.command << " " << call.args.dump();
  }

  const auto& firewall = *host.standins().firewall;
  // Both "Agent" rules were deleted and the refused calls added nothing, which leaves two rules.
  // "IN" became direction 1 and "Out" 2, tcp became 6 and udp 17, and the port array 445, 139, 445
  // became one comma-separated string.
  const Json rules = Json::parse(R"([
    {"name": "Block SMB", "direction": 1, "action": 0, "enabled": true, "protocol": 6, "localPorts": "445,139,445",
     "profiles": 2147483647},
    {"name": " Edge ", "direction": 2, "action": 0, "enabled": true, "protocol": 17, "localPorts": "0,65535",
     "profiles": 2147483647}])");
  EXPECT_EQ(firewall.to_json(), rules);
  EXPECT_EQ(Json::parse(test_support::read_file(host.folder() / "machine.json"))["firewallRules"], rules);

  // Each operation's record comes from its own thread, without the caller's
  // log context; the frame's records around it carry that context.
  for (const auto& [command, word] : record_word) {
    const auto event = "native.native_system.native.system.firewall." + word + ".name.code.elapsed.ms";
    std::vector<RecordJson> expected;
    // The expected records are derived from the same table, in call order and with refused calls
    // included. The add-block command, for example, gives nine records: two successes and seven
    // refusals, all at level info.
    for (const auto& call : calls) {
      if (call.command != command) continue;
      expected.push_back(
          {{"level", "info"},
           {"module", "app::native_system"},
           {"message", "[NATIVE_SYSTEM] firewall " + word + " name=" + call.args["name"].get<std::string>() +
                           " code=" + std::to_string(call.code) + " elapsed=0ms"},
           {"trace_id", nullptr}});
    }
    std::vector<RecordJson> seen;
    // The number of expected records tells the host how many to fetch.
    for (const auto& record : host.records(event, expected.size())) {
      // Keeps only the compared fields, so that others, which may vary between runs, do not
      // matter. An absent trace_id and a null one both come out as null.
      seen.push_back({{"level", record["level"]},
                      {"module", record["module"]},
                      {"message", record["message"]},
                      {"trace_id", record.value("trace_id", Json())}});
    }
    EXPECT_EQ(seen, expected) << event;
    // These are the frame's records, and they must carry the trace id that was added to the
    // arguments.
    for (const auto& started : host.records("native." + command + ".started", expected.size())) {
      EXPECT_EQ(started.value("trace_id", Json()), "t-1") << command;
    }
  }

  // A missing rule is skipped by the existence check only.
  const auto outcomes = [&](const std::string& command, std::size_t count) {
    std::vector<RecordJson> found;
    for (const auto& record : host.records("native." + command + ".finished", count)) {
      // The outcome and code sit in a JSON text inside the record, so that text has to be parsed
      // first.
      const auto fields = RecordJson::parse(record.value("details_json", "{}"));
      found.push_back({{"outcome", fields["outcome"]}, {"code", fields["code"]}});
    }
    return found;
  };
  // The order is that of the calls: "Agent" found twice, then "Agent" after its last delete, then
  // the blank name.
  EXPECT_THAT(outcomes(rule_exists, 4), ::testing::ElementsAre(RecordJson{{"outcome", "success"}, {"code", 0}},
                                                               RecordJson{{"outcome", "success"}, {"code", 0}},
                                                               RecordJson{{"outcome", "skipped"}, {"code", 2}},
                                                               RecordJson{{"outcome", "skipped"}, {"code", 2}}));
  // The last delete gets the same code 2 as the check above, but here it counts as failed, because
  // the rule it was to remove was not there.
  EXPECT_THAT(outcomes(remove, 3), ::testing::ElementsAre(RecordJson{{"outcome", "success"}, {"code", 0}},
                                                          RecordJson{{"outcome", "success"}, {"code", 0}},
                                                          RecordJson{{"outcome", "failed"}, {"code", 2}}));
}

}  // namespace
}  // namespace tarvelix::native_system
