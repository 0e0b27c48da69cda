// Commands whose work is not in this build yet. Each decodes its arguments
// exactly as the finished command will, then answers
// "NAME is not available in this build". A command leaves this list when its
// work lands.

#include <array>

#include "app/answer.h"
#include "app/argument_types.h"
#include "app/command_table.h"

namespace tarvelix::app {
namespace {

using namespace arg;

// One row of the table below: plain data from which unavailable_commands() builds a handler.
// Keeping the rows as data lets a single handler body serve them all.
struct UnavailableCommand {
  // A view that owns no text. The rows use string literals, which live as long as the program; a
  // row made from a temporary string would leave both this view and the command's name dangling.
  std::string_view name;
  // Copied unchanged into the command. Three rows are Sync: native_process_has_visible_window,
  // ov_client_init and ung_require_restart.
  Kind kind;
  // The specs that check_arguments applies to a call. The list may be empty, as for
  // get_computer_status, where no argument is described and the call goes on to the "not
  // available" answer.
  std::vector<ArgumentSpec> arguments;
};

// Hands out the one shared table. It returns a reference because the handlers keep references to
// single rows; a copy returned by value would die with the caller's expression and take those rows
// with it.
const std::vector<UnavailableCommand>& unavailable_list() {
  // Built on the first call and kept until the program ends; the language makes this first
  // construction happen once even if several threads arrive together. The vector is const, so it
  // cannot grow and move its rows, and their addresses stay valid for the handlers. A row reads as
  // name, kind and argument specs: native_tcp_port_probe, for example, requires host, port and
  // timeoutMs, and accepts expectedLocalIp and logContext as optional.
  static const std::vector<UnavailableCommand> list = {
      {"delete_registry_value", Kind::Async, {required<text>("path"), required<text>("valueName"), optional<log_context>("logContext")}},
      {"native_cleanup_driver_remnants", Kind::Async, {required<driver_cleanup_plan>("plan"), optional<log_context>("logContext")}},
      {"native_find_process_by_pid", Kind::Async, {required<u32>("pid"), optional<log_context>("logContext")}},
      {"native_firewall_add_allow_program_rule", Kind::Async, {required<text>("name"), required<text>("programPath"), optional<log_context>("logContext")}},
      {"native_firewall_add_block_rule", Kind::Async, {required<text>("name"), required<text>("dir"), required<u32_list>("ports"), required<text>("protocol"), optional<log_context>("logContext")}},
      {"native_firewall_delete_rule", Kind::Async, {required<text>("name"), optional<log_context>("logContext")}},
      {"native_firewall_rule_exists", Kind::Async, {required<text>("name"), optional<log_context>("logContext")}},
      {"native_installation_state", Kind::Async, {required<installation_state_query>("query"), optional<log_context>("logContext")}},
      {"native_kill_process_tree_by_pid", Kind::Async, {required<u32>("pid"), optional<log_context>("logContext")}},
      {"native_kill_processes_by_image_name", Kind::Async, {required<text>("imageName"), optional<log_context>("logContext")}},
      {"native_list_processes_by_image_name", Kind::Async, {required<text>("imageName"), optional<log_context>("logContext")}},
      {"native_pnp_device_status_by_id", Kind::Async, {required<text>("deviceId"), optional<log_context>("logContext")}},
      {"native_process_has_visible_window", Kind::Sync, {required<u32>("pid"), required<text>("className")}},
      {"native_registry_write_values", Kind::Async, {required<registry_hive>("hive"), required<text>("path"), required<registry_values>("values"), optional<log_context>("logContext")}},
      {"native_service_config", Kind::Async, {required<text>("name"), optional<log_context>("logContext")}},
      {"native_service_create", Kind::Async, {required<text>("name"), required<text>("binPath"), required<text>("displayName"), optional<log_context>("logContext")}},
      {"native_service_delete", Kind::Async, {required<text>("name"), optional<log_context>("logContext")}},
      {"native_service_query", Kind::Async, {required<text>("name"), optional<log_context>("logContext")}},
      {"native_service_query_many", Kind::Async, {required<text_list>("names"), optional<log_context>("logContext")}},
      {"native_service_start", Kind::Async, {required<text>("name"), optional<log_context>("logContext")}},
      {"native_service_stop", Kind::Async, {required<text>("name"), optional<log_context>("logContext")}},
      {"read_registry_value", Kind::Async, {required<text>("path"), required<text>("valueName"), optional<log_context>("logContext")}},
      {"is_wifi", Kind::Async, {optional<log_context>("logContext")}},
      {"native_network_adapter_rename", Kind::Async, {required<text>("currentName"), required<text>("newName"), optional<log_context>("logContext")}},
      {"native_tcp_port_probe", Kind::Async, {required<text>("host"), required<u16>("port"), required<u64>("timeoutMs"), optional<optional_text>("expectedLocalIp"), optional<log_context>("logContext")}},
      {"query_client_network_adapter_info", Kind::Async, {optional<log_context>("logContext")}},
      {"query_ipv4_route_table", Kind::Async, {optional<log_context>("logContext")}},
      {"query_network_adapter_info", Kind::Async, {optional<log_context>("logContext")}},
      {"query_network_adapter_ipv4_settings", Kind::Async, {optional<log_context>("logContext")}},
      {"query_network_connectivity_by_adapter_guids", Kind::Async, {required<text_list>("guids"), optional<log_context>("logContext")}},
      {"query_plugin_network_adapter_info", Kind::Async, {optional<log_context>("logContext")}},
      {"remove_hosts_entries", Kind::Async, {required<text>("path"), required<text>("marker"), optional<log_context>("logContext")}},
      {"reset_interface_dns_to_dhcp", Kind::Async, {required<text>("interfaceName"), optional<log_context>("logContext")}},
      {"set_network_adapter_ipv4_settings", Kind::Async, {required<network_adapter_ipv4_apply>("setting"), optional<log_context>("logContext")}},
      {"ov_client_account_status", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_check_tcp_ack_optimization", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_cleanup_startup", Kind::Async, {required<softether_config>("config"), required<text>("pluginDir"), required<u64>("timeoutMs"), required<u64>("intervalMs"), optional<log_context>("logContext")}},
      {"ov_client_connect_account", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_create_account", Kind::Async, {required<softether_config>("config"), required<text>("server"), required<text>("hub"), required<text>("username"), required<text>("password"), optional<log_context>("logContext")}},
      {"ov_client_create_default_account", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_create_nic", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_delete_account", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_delete_nic", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_disable_nic", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_disconnect_account", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_enable_nic", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_ensure_disconnected", Kind::Async, {required<softether_config>("config"), required<u64>("timeoutMs"), required<u64>("intervalMs"), optional<log_context>("logContext")}},
      {"ov_client_ensure_nic_ready", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_exist_account", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_init", Kind::Sync, {required<text>("pluginDir")}},
      {"ov_client_list_nic", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_optimize_tcp_ack", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ov_client_prepare", Kind::Async, {required<softether_config>("config"), required<text>("pluginDir"), optional<log_context>("logContext")}},
      {"ov_client_query_nic", Kind::Async, {required<softether_config>("config"), optional<log_context>("logContext")}},
      {"ung_add_share_device", Kind::Async, {required<i32>("index"), optional<log_context>("logContext")}},
      {"ung_connect_share_device", Kind::Async, {required<i32>("index"), optional<log_context>("logContext")}},
      {"ung_create_enum_usb", Kind::Async, {optional<log_context>("logContext")}},
      {"ung_create_remote_enum_usb", Kind::Async, {required<text>("remoteIp"), required<u32>("timeoutMs"), optional<log_context>("logContext")}},
      {"ung_disconnect_share_device", Kind::Async, {required<i32>("index"), optional<log_context>("logContext")}},
      {"ung_get_remote_device_state", Kind::Async, {required<i32>("index"), required<boolean>("includeServer"), optional<log_context>("logContext")}},
      {"ung_list_remote_device", Kind::Async, {optional<log_context>("logContext")}},
      {"ung_list_usb_device", Kind::Async, {optional<log_context>("logContext")}},
      {"ung_load_library", Kind::Async, {required<text>("libPath"), optional<log_context>("logContext")}},
      {"ung_remove_enum_usb", Kind::Async, {optional<log_context>("logContext")}},
      {"ung_remove_remote_enum_usb", Kind::Async, {optional<log_context>("logContext")}},
      {"ung_remove_share_device", Kind::Async, {required<i32>("index"), optional<log_context>("logContext")}},
      {"ung_require_restart", Kind::Sync, {optional<log_context>("logContext")}},
      {"ung_server_share_usb", Kind::Async, {required<i64>("devPtr"), optional<log_context>("logContext")}},
      {"ung_server_unshare_usb", Kind::Async, {required<i64>("devPtr"), optional<log_context>("logContext")}},
      {"ung_unload_library", Kind::Async, {optional<log_context>("logContext")}},
      {"usb_pipe_request", Kind::Async, {required<text>("command"), optional<log_context>("logContext")}},
      {"native_network_quality_context", Kind::Async, {optional<log_context>("logContext")}},
      {"compress", Kind::Async, {required<text>("src"), required<text>("dest"), optional<log_context>("logContext")}},
      {"extract", Kind::Async, {required<text>("src"), required<text>("dest"), optional<log_context>("logContext")}},
      {"get_computer_status", Kind::Async, {}},
      {"get_system_datetime_format", Kind::Async, {required<boolean>("isTime"), optional<log_context>("logContext")}},
      {"native_path_exists_many", Kind::Async, {required<text_list>("paths"), optional<log_context>("logContext")}},
      {"notify_market_order", Kind::Async, {required<text>("body")}},
      {"query_device_info_by_id", Kind::Async, {required<borrowed_text>("deviceId"), optional<log_context>("logContext")}},
      {"query_device_info_by_name", Kind::Async, {required<borrowed_text>("deviceName"), optional<log_context>("logContext")}},
  };
  // Every call returns this same object, so a reference taken during one call still holds in the
  // next.
  return list;
}

}  // namespace

// Turns each row into a command, in table order. Both paths of the handler answer with an error:
// the argument failure if the arguments do not pass, otherwise the "not available" text. A caller
// with wrong arguments thus learns of that first, and no path answers with a value.
std::vector<Command> unavailable_commands() {
  // Holds only the commands and their small closures; the rows they refer to remain in the static
  // table.
  std::vector<Command> commands;
  // The loop variable has to be a reference. The handler captures it by reference, so it then
  // refers to the row itself, which outlives the loop. With a plain auto it would refer to a copy
  // that is destroyed at the end of each pass, and later calls would read dead memory.
  for (const auto& command : unavailable_list()) {
    // The name and the kind are copied into the command now, while the argument specs are read
    // from the row at each call. The closure carries nothing but the reference to its row, so
    // copying the command stays cheap and does not duplicate the specs.
    commands.push_back({command.name, command.kind, [&command](shell::Invocation invocation) {
                          // Made afresh for each invocation, so no decoding state passes from one
                          // call to the next.
                          Arguments args(invocation);
                          // The result tests true when there is a failure, not when the check
                          // succeeds. A call to compress without "dest", for example, enters this
                          // branch because the row requires that key.
                          if (auto failure = check_arguments(args, command.arguments)) {
                            // The return keeps the handler from going on to the second answer
                            // below, so each invocation is answered once. The failure may be moved
                            // because it is not used again.
                            return answer(invocation.responder, std::unexpected(std::move(*failure)));
                          }
                          // The name is made into a std::string first because a string_view cannot
                          // be joined to a literal with + in C++23, the standard that brought
                          // std::expected. For the is_wifi row the text becomes "is_wifi is not
                          // available in this build".
                          answer(invocation.responder,
                                 std::unexpected(std::string(command.name) + " is not available in this build"));
                        }});
  }
  // Moving this vector to the caller, or letting it grow during the loop, does the handlers no
  // harm: they refer to rows of the static table and not to elements of this one.
  return commands;
}

}  // namespace tarvelix::app
