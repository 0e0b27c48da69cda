#include "telemetry/operation_outcome.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace tarvelix::telemetry {
namespace {

using Json = logstore::RecordJson;

bool one_of(std::string_view operation, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), operation) != names.end();
}

bool is_sdk_call(std::string_view operation) {
  return one_of(operation, {"ung_add_share_device", "ung_connect_share_device", "ung_create_enum_usb",
                            "ung_create_remote_enum_usb", "ung_disconnect_share_device", "ung_remove_share_device",
                            "ung_server_share_usb", "ung_server_unshare_usb"});
}

// The reason a non-zero exit code means "nothing to do" for this operation.
std::optional<std::string_view> skip_reason(std::string_view operation, std::int64_t code) {
  if (code == 1060 && one_of(operation, {"native_service_stop", "native_service_query", "native_service_config",
                                         "native_service_delete"}))
    return "service_not_installed";
  if (code == 1062 && operation == "native_service_stop") return "service_already_stopped";
  if (code == 1072 && operation == "native_service_delete") return "service_pending_deletion";
  if ((code == 128 || code == 1168) &&
      one_of(operation, {"native_kill_process_tree_by_pid", "native_kill_processes_by_image_name"}))
    return "process_not_running";
  if ((code == 2 || code == 1168) && operation == "native_firewall_rule_exists") return "firewall_rule_not_found";
  return std::nullopt;
}

// The exit code of a command output ({code, stdout, stderr}); nullopt when
// the value is no command output or its code is no 64-bit integer.
std::optional<std::int64_t> command_output_code(const Json& value) {
  if (!value.is_object() || !value.contains("stdout") || !value.contains("stderr")) return std::nullopt;
  auto it = value.find("code");
  if (it == value.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return std::nullopt;
}

Json classify_command_output(std::string_view operation, const Json& value, std::int64_t code) {
  Json answer = {{"outcome", "success"}, {"code", code}};
  if (auto reason = skip_reason(operation, code)) {
    answer["outcome"] = "skipped";
    answer["reason"] = std::string(*reason);
  } else if (code != 0) {
    answer["outcome"] = "failed";
    answer["error"] = value["stderr"];
  }
  return answer;
}

}  // namespace

Json classify_operation_outcome(std::string_view operation, const Json& value) {
  if (value.is_boolean() && !value.get<bool>() && is_sdk_call(operation)) {
    return {{"outcome", "failed"}, {"errorCode", "native_result_false"}, {"error", "Native SDK returned false"}};
  }
  if (value.is_object() && operation == "native_service_query_many") {
    // The record type keeps members in name order.
    for (const auto& service : value) {
      Json single = classify_operation_outcome("native_service_query", service);
      if (single["outcome"] == "failed") return single;
    }
  }
  if (auto code = command_output_code(value)) return classify_command_output(operation, value, *code);
  return {{"outcome", "success"}};
}

bool is_query_operation(std::string_view operation) {
  if (operation.starts_with("query_") || operation.starts_with("native_service_query") ||
      operation.starts_with("native_path_exists"))
    return true;
  return one_of(operation, {"ov_client_list_nic", "ov_client_query_nic", "ov_client_exist_account",
                            "ov_client_account_status", "ung_list_usb_device", "ung_list_remote_device",
                            "ung_get_remote_device_state", "native_find_process_by_pid",
                            "native_list_processes_by_image_name"});
}

}  // namespace tarvelix::telemetry
