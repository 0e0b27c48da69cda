// The operation traits the commands declare: outcome classification of
// their results and which of them are read-only queries.

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "telemetry/operation_outcome.h"

namespace tarvelix::app {
namespace {

using logstore::RecordJson;

// The traits a native operation of the table declares.
const telemetry::OperationTraits& declared(std::string_view name) {
  // Static because the function returns a reference. ASSERT cannot be used in a function that
  // returns a value, so an unknown name is reported as a failure and the caller goes on with these
  // empty traits.
  static const telemetry::OperationTraits none;
  const Command* command = find_command(name);
  EXPECT_TRUE(command != nullptr && command->operation) << name << " is no native operation";
  return command != nullptr && command->operation ? *command->operation : none;
}

// The full shape of a command's output. The cases that are not taken for an output leave out a
// member or change the type of the code.
RecordJson output(std::int64_t code, const std::string& stderr_text = "") {
  return {{"code", code}, {"signal", nullptr}, {"stdout", ""}, {"stderr", stderr_text}};
}

struct ClassifyCase {
  const char* operation;
  RecordJson value;
  RecordJson expected;
};

// The same value can end differently by operation: code 1060 is a skip when stopping a service but
// a failure when starting one, and false fails ung_create_enum_usb but not compress. For
// native_service_query_many the members are judged one by one: code 5 in "b" fails the whole
// although "a" succeeded, while 1060 does not count as a failure.
TEST(DeclaredOutcomeRules, FollowTheRulesInOrder) {
  const ClassifyCase cases[] = {
      {"native_service_stop",
       output(1060),
       {{"outcome", "skipped"}, {"code", 1060}, {"reason", "service_not_installed"}}},
      {"native_service_start",
       output(1060, "not installed"),
       {{"outcome", "failed"}, {"code", 1060}, {"error", "not installed"}}},
      {"native_service_stop",
       output(1062),
       {{"outcome", "skipped"}, {"code", 1062}, {"reason", "service_already_stopped"}}},
      {"native_service_delete",
       output(1072),
       {{"outcome", "skipped"}, {"code", 1072}, {"reason", "service_pending_deletion"}}},
      {"native_kill_process_tree_by_pid",
       output(128),
       {{"outcome", "skipped"}, {"code", 128}, {"reason", "process_not_running"}}},
      {"native_kill_processes_by_image_name",
       output(1168),
       {{"outcome", "skipped"}, {"code", 1168}, {"reason", "process_not_running"}}},
      {"native_firewall_rule_exists",
       output(2),
       {{"outcome", "skipped"}, {"code", 2}, {"reason", "firewall_rule_not_found"}}},
      {"native_firewall_rule_exists", output(0), {{"outcome", "success"}, {"code", 0}}},
      {"ung_create_enum_usb",
       false,
       {{"outcome", "failed"}, {"errorCode", "native_result_false"}, {"error", "Native SDK returned false"}}},
      {"compress", false, {{"outcome", "success"}}},
      {"ung_create_enum_usb", true, {{"outcome", "success"}}},
      // No stdout, a fractional code or a text code: not a command output.
      {"native_service_start", {{"code", 5}, {"stderr", "x"}}, {{"outcome", "success"}}},
      {"native_service_start", {{"code", 5.5}, {"stdout", ""}, {"stderr", "x"}}, {{"outcome", "success"}}},
      {"native_service_start", {{"code", "5"}, {"stdout", ""}, {"stderr", "x"}}, {{"outcome", "success"}}},
      {"native_service_start",
       {{"code", 7}, {"stdout", 1}, {"stderr", {{"n", 1}}}},
       {{"outcome", "failed"}, {"code", 7}, {"error", {{"n", 1}}}}},
      {"native_service_query_many",
       {{"b", output(5, "denied")}, {"a", output(0)}},
       {{"outcome", "failed"}, {"code", 5}, {"error", "denied"}}},
      {"native_service_query_many", {{"a", output(1060)}, {"b", output(0)}}, {{"outcome", "success"}}},
  };
  for (const auto& c : cases) {
    // Only the declared rules are applied to a ready-made value; the operation itself does not
    // run.
    EXPECT_EQ(telemetry::classify_operation_outcome(declared(c.operation).outcome, c.value), c.expected)
        << c.operation << " " << c.value.dump();
  }
}

TEST(DeclaredQueries, AreTheReadOnlyOperations) {
  for (const char* name : {"query_ipv4_route_table", "native_service_query", "native_service_query_many",
                           "native_path_exists_many", "ov_client_account_status", "ung_list_usb_device",
                           "native_find_process_by_pid", "native_list_processes_by_image_name"}) {
    EXPECT_TRUE(declared(name).query) << name;
  }
  // Reading alone does not make a query: read_registry_value is in this list. Names that find no
  // command, such as the empty one, must not count as queries either.
  for (const char* name :
       {"is_wifi", "native_network_quality_context", "read_registry_value", "native_installation_state",
        "native_service_config", "ov_client_ensure_nic_ready", "native_service_start", "Query_x", ""}) {
    // Looked up directly, because declared() would report a name without a command as a failure.
    const Command* command = find_command(name);
    EXPECT_FALSE(command != nullptr && is_query(*command)) << name;
  }
}

}  // namespace
}  // namespace tarvelix::app
