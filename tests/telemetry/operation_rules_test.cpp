// The pure rules behind operation records: outcome classification, query
// detection, the debug form of errors and the observation fingerprint.

#include <gtest/gtest.h>

#include "core/digest.h"
#include "telemetry/debug_text.h"
#include "telemetry/operation_outcome.h"
#include "telemetry/siphash.h"

namespace tarvelix::telemetry {
namespace {

using logstore::RecordJson;

RecordJson output(std::int64_t code, const std::string& stderr_text = "") {
  return {{"code", code}, {"signal", nullptr}, {"stdout", ""}, {"stderr", stderr_text}};
}

struct ClassifyCase {
  const char* operation;
  RecordJson value;
  RecordJson expected;
};

TEST(ClassifyOperationOutcome, FollowsTheRulesInOrder) {
  const ClassifyCase cases[] = {
      {"native_service_stop", output(1060), {{"outcome", "skipped"}, {"code", 1060}, {"reason", "service_not_installed"}}},
      {"native_service_start", output(1060, "not installed"), {{"outcome", "failed"}, {"code", 1060}, {"error", "not installed"}}},
      {"native_service_stop", output(1062), {{"outcome", "skipped"}, {"code", 1062}, {"reason", "service_already_stopped"}}},
      {"native_service_delete", output(1072), {{"outcome", "skipped"}, {"code", 1072}, {"reason", "service_pending_deletion"}}},
      {"native_kill_process_tree_by_pid", output(128), {{"outcome", "skipped"}, {"code", 128}, {"reason", "process_not_running"}}},
      {"native_kill_processes_by_image_name", output(1168), {{"outcome", "skipped"}, {"code", 1168}, {"reason", "process_not_running"}}},
      {"native_firewall_rule_exists", output(2), {{"outcome", "skipped"}, {"code", 2}, {"reason", "firewall_rule_not_found"}}},
      {"native_firewall_rule_exists", output(0), {{"outcome", "success"}, {"code", 0}}},
      {"ung_create_enum_usb", false, {{"outcome", "failed"}, {"errorCode", "native_result_false"}, {"error", "Native SDK returned false"}}},
      {"compress", false, {{"outcome", "success"}}},
      {"ung_create_enum_usb", true, {{"outcome", "success"}}},
      // No stdout, a fractional code or a text code: not a command output.
      {"native_service_start", {{"code", 5}, {"stderr", "x"}}, {{"outcome", "success"}}},
      {"native_service_start", {{"code", 5.5}, {"stdout", ""}, {"stderr", "x"}}, {{"outcome", "success"}}},
      {"native_service_start", {{"code", "5"}, {"stdout", ""}, {"stderr", "x"}}, {{"outcome", "success"}}},
      {"native_service_start", {{"code", 7}, {"stdout", 1}, {"stderr", {{"n", 1}}}}, {{"outcome", "failed"}, {"code", 7}, {"error", {{"n", 1}}}}},
      {"native_service_query_many", {{"b", output(5, "denied")}, {"a", output(0)}}, {{"outcome", "failed"}, {"code", 5}, {"error", "denied"}}},
      {"native_service_query_many", {{"a", output(1060)}, {"b", output(0)}}, {{"outcome", "success"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_operation_outcome(c.operation, c.value), c.expected) << c.operation << " " << c.value.dump();
  }
}

TEST(IsQueryOperation, KnowsTheReadOnlyOperations) {
  for (const char* name : {"query_ipv4_route_table", "native_service_query", "native_service_query_many",
                           "native_path_exists_many", "ov_client_account_status", "ung_list_usb_device",
                           "native_find_process_by_pid", "native_list_processes_by_image_name"}) {
    EXPECT_TRUE(is_query_operation(name)) << name;
  }
  for (const char* name : {"is_wifi", "native_network_quality_context", "read_registry_value",
                           "native_installation_state", "native_service_config", "ov_client_ensure_nic_ready",
                           "native_service_start", "Query_x", ""}) {
    EXPECT_FALSE(is_query_operation(name)) << name;
  }
}

TEST(DebugQuoted, EscapesLikeTheRecordsExpect) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("nul\0end", 7), "\"nul\\0end\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},  // printable in any script
      {"zero\xe2\x80\x8bwidth", "\"zero\\u{200b}width\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},  // invalid UTF-8 shows as U+FFFD
      {"it's", "\"it's\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(debug_quoted(text), expected);
}

TEST(Siphash13, MatchesReferenceValues) {
  // Reference: SipHash-1-3 with the all-zero key (CPython's bytes hash with
  // PYTHONHASHSEED=0 uses exactly this).
  std::string abc = "abc\xff";
  EXPECT_EQ(siphash13_zero_key(core::as_bytes(abc)), 17224545590736200989ULL);
  std::vector<std::uint8_t> twenty(20);
  for (std::uint8_t i = 0; i < 20; ++i) twenty[i] = i;
  EXPECT_EQ(siphash13_zero_key(twenty), 7178233520606413056ULL);
}

}  // namespace
}  // namespace tarvelix::telemetry
