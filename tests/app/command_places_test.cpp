// Where each command of the table runs: its kind, its lane and where its
// handler runs there, as one listing, so that a change to any of them shows
// up here.

#include <gtest/gtest.h>

#include <string>

#include "app/command_table.h"

namespace tarvelix::app {
namespace {

std::string padded(std::string_view text, std::size_t width) {
  std::string cell(text);
  cell.resize(std::max(width, cell.size() + 1), ' ');
  return cell;
}

// One line a command: name, kind, lane, placement.
std::string places(std::span<const Command> table) {
  std::string listing;
  for (const auto& command : table) {
    listing += padded(command.name, 44) + padded(command.kind == Kind::sync ? "sync" : "async", 6) +
               padded(core::lane_name(command.lane), 14) + std::string(command.placement) + "\n";
  }
  return listing;
}

constexpr std::string_view kPlaces = R"(
complete_legacy_storage_migration           sync  general       in_call
compress                                    async archive       on_pool
delete_registry_value                       async machine-file  on_pool
exit_app                                    sync  general       in_call
extract                                     async archive       on_pool
get_bootstrap_state                         sync  general       in_call
get_computer_status                         async general       in_call
get_env                                     sync  general       in_call
get_identity_id                             sync  general       in_call
get_system_datetime_format                  async general       in_call
get_webview_browser_args                    sync  general       in_call
is_debug_build                              sync  general       in_call
is_wifi                                     async general       in_call
native_cleanup_driver_remnants              async machine-file  on_bare_named_thread
native_find_process_by_pid                  async general       on_pool
native_firewall_add_allow_program_rule      async machine-file  on_bare_named_thread
native_firewall_add_block_rule              async machine-file  on_bare_named_thread
native_firewall_delete_rule                 async machine-file  on_bare_named_thread
native_firewall_rule_exists                 async machine-file  on_bare_named_thread
native_installation_state                   async machine-file  on_bare_named_thread
native_kill_process_tree_by_pid             async general       on_pool
native_kill_processes_by_image_name         async general       on_pool
native_list_processes_by_image_name         async general       on_pool
native_network_adapter_rename               async general       on_named_thread
native_network_quality_cancel               sync  probes        in_call
native_network_quality_context              async probes        in_call
native_network_quality_test                 async probes        in_call
native_path_exists_many                     async general       on_pool
native_pnp_device_status_by_id              async machine-file  on_pool
native_process_has_visible_window           sync  general       in_call
native_registry_write_values                async machine-file  on_bare_named_thread
native_service_config                       async machine-file  on_pool
native_service_create                       async machine-file  on_pool
native_service_delete                       async machine-file  on_pool
native_service_query                        async machine-file  on_pool
native_service_query_many                   async machine-file  on_pool
native_service_start                        async service-waits answers_later
native_service_stop                         async service-waits on_pool
native_tcp_port_probe                       async probes        answers_later
notify_market_order                         async general       in_call
ov_client_account_status                    async vpn-client    vpn_client::on_command_lock
ov_client_check_tcp_ack_optimization        async vpn-client    vpn_client::on_command_lock
ov_client_cleanup_startup                   async vpn-client    vpn_client::on_command_lock
ov_client_connect_account                   async vpn-client    vpn_client::on_command_lock
ov_client_create_account                    async vpn-client    vpn_client::in_command_frame
ov_client_create_default_account            async vpn-client    vpn_client::on_command_lock
ov_client_create_nic                        async vpn-client    vpn_client::on_command_lock
ov_client_delete_account                    async vpn-client    vpn_client::on_command_lock
ov_client_delete_nic                        async vpn-client    vpn_client::on_command_lock
ov_client_disable_nic                       async vpn-client    vpn_client::on_command_lock
ov_client_disconnect_account                async vpn-client    vpn_client::on_command_lock
ov_client_enable_nic                        async vpn-client    vpn_client::on_command_lock
ov_client_ensure_disconnected               async vpn-client    vpn_client::on_command_lock
ov_client_ensure_nic_ready                  async vpn-client    vpn_client::in_command_frame
ov_client_exist_account                     async vpn-client    vpn_client::in_command_frame
ov_client_init                              sync  vpn-client    in_call
ov_client_list_nic                          async vpn-client    vpn_client::in_command_frame
ov_client_optimize_tcp_ack                  async vpn-client    vpn_client::on_command_lock
ov_client_prepare                           async vpn-client    vpn_client::in_command_frame
ov_client_query_nic                         async vpn-client    vpn_client::in_command_frame
query_client_network_adapter_info           async general       on_named_thread
query_device_info_by_id                     async general       on_named_thread
query_device_info_by_name                   async general       on_named_thread
query_ipv4_route_table                      async general       on_named_thread
query_network_adapter_info                  async general       on_named_thread
query_network_adapter_ipv4_settings         async general       on_named_thread
query_network_connectivity_by_adapter_guids async general       on_named_thread
query_plugin_network_adapter_info           async general       on_named_thread
read_registry_value                         async machine-file  on_pool
remove_hosts_entries                        async hosts-file    on_pool
reset_interface_dns_to_dhcp                 async general       on_named_thread
retry_bootstrap                             sync  general       in_call
set_network_adapter_ipv4_settings           async general       on_named_thread
stage_legacy_storage                        sync  general       in_call
start_bootstrap                             sync  general       in_call
take_client_launch                          sync  general       in_call
take_legacy_storage                         sync  general       in_call
telemetry_append                            async log-store     in_call
telemetry_context                           sync  general       in_call
telemetry_page_ready                        sync  general       in_call
telemetry_shutdown                          async shutdown      in_call
ung_add_share_device                        async usb-sdk       usb::on_ung_runner
ung_connect_share_device                    async usb-sdk       usb::on_ung_runner
ung_create_enum_usb                         async usb-sdk       usb::on_ung_runner
ung_create_remote_enum_usb                  async usb-sdk       usb::on_ung_runner
ung_disconnect_share_device                 async usb-sdk       usb::on_ung_runner
ung_get_remote_device_state                 async usb-sdk       usb::on_ung_runner
ung_list_remote_device                      async usb-sdk       usb::on_ung_runner
ung_list_usb_device                         async usb-sdk       usb::on_ung_runner
ung_load_library                            async usb-sdk       usb::on_ung_runner
ung_remove_enum_usb                         async usb-sdk       usb::on_ung_runner
ung_remove_remote_enum_usb                  async usb-sdk       usb::on_ung_runner
ung_remove_share_device                     async usb-sdk       usb::on_ung_runner
ung_require_restart                         sync  usb-sdk       in_call
ung_server_share_usb                        async usb-sdk       usb::on_ung_runner
ung_server_unshare_usb                      async usb-sdk       usb::on_ung_runner
ung_unload_library                          async usb-sdk       usb::on_ung_runner
usb_pipe_request                            async vh-pipe       in_call
)";

TEST(CommandPlaces, ListEachCommandsKindLaneAndPlacement) { EXPECT_EQ("\n" + places(command_table()), kPlaces); }

}  // namespace
}  // namespace tarvelix::app
