// Where each command of the table runs: its kind, its lane and where its
// handler runs there, as one listing, so that a change to any of them shows
// up here; and the table refuses a command whose kind cannot run where it is
// declared.

#include <gtest/gtest.h>

#include <string>

#include "app/command_declaration.h"
#include "app/command_table.h"
#include "core/panic.h"
#include "core/panic_capture.h"
#include "usb/ung_command.h"

namespace tarvelix::app {
namespace {

// Fills a cell up to its column width. Since at least one space is added, a text that reaches or
// exceeds the width still stays apart from the next column: 43 letters at width 44 get one space,
// and 50 letters would make a cell of 51.
std::string padded(std::string_view text, std::size_t width) {
  std::string cell(text);
  // The size is at least one above the text's own length, so resize only appends spaces and cannot
  // cut a long name short, which would hide a difference from the comparison.
  cell.resize(std::max(width, cell.size() + 1), ' ');
  return cell;
}

// One line a command: name, kind, lane, placement.
std::string places(std::span<const Command> table) {
  // Walks the table in its own order without sorting, so the listing checks the order of the
  // entries as well as their content.
  std::string listing;
  for (const auto& command : table) {
    // The widths put the kind at column 44, the lane at 50 and the placement at 64. The longest
    // lane in the listing, service-waits, has 13 letters and just fits its 14. A command without a
    // lane shows a dash, because the optional must not be dereferenced when empty. The placement
    // comes last and is not padded, so no line ends in spaces.
    listing += padded(command.name, 44) + padded(command.kind == Kind::sync ? "sync" : "async", 6) +
               padded(command.lane ? core::lane_name(*command.lane) : "-", 14) + std::string(command.placement) + "\n";
  }
  return listing;
}

// The expected listing, compared character by character, so spacing counts. The entry is_wifi, for
// example, is 7 letters and 37 spaces, then async and one space, then general and 7 spaces, then
// in_call. Lines stand in byte order of the names, where an underscore sorts before the small
// letters: native_kill_process_tree_by_pid precedes native_kill_processes_by_image_name. A new
// command needs its line at its sorted place. Lane and placement are separate facts:
// get_computer_status is async on the general lane, yet its placement is in_call.
constexpr std::string_view kPlaces = R"(
complete_legacy_storage_migration           sync  -             in_call
compress                                    async archive       on_lane
delete_registry_value                       async machine-file  on_lane
exit_app                                    sync  -             in_call
extract                                     async archive       on_lane
get_bootstrap_state                         sync  -             in_call
get_computer_status                         async general       in_call
get_env                                     sync  -             in_call
get_identity_id                             sync  -             in_call
get_system_datetime_format                  async general       in_call
get_webview_browser_args                    sync  -             in_call
is_debug_build                              sync  -             in_call
is_wifi                                     async general       in_call
native_cleanup_driver_remnants              async machine-file  on_bare_named_thread
native_find_process_by_pid                  async general       on_lane
native_firewall_add_allow_program_rule      async machine-file  on_bare_named_thread
native_firewall_add_block_rule              async machine-file  on_bare_named_thread
native_firewall_delete_rule                 async machine-file  on_bare_named_thread
native_firewall_rule_exists                 async machine-file  on_bare_named_thread
native_installation_state                   async machine-file  on_bare_named_thread
native_kill_process_tree_by_pid             async general       on_lane
native_kill_processes_by_image_name         async general       on_lane
native_list_processes_by_image_name         async general       on_lane
native_network_adapter_rename               async general       on_named_thread
native_network_quality_cancel               sync  -             in_call
native_network_quality_context              async probes        in_call
native_network_quality_test                 async probes        in_call
native_path_exists_many                     async general       on_lane
native_pnp_device_status_by_id              async machine-file  on_lane
native_process_has_visible_window           sync  -             in_call
native_registry_write_values                async machine-file  on_bare_named_thread
native_service_config                       async machine-file  on_lane
native_service_create                       async machine-file  on_lane
native_service_delete                       async machine-file  on_lane
native_service_query                        async machine-file  on_lane
native_service_query_many                   async machine-file  on_lane
native_service_start                        async service-waits answers_later
native_service_stop                         async service-waits on_lane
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
ov_client_init                              sync  -             in_call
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
read_registry_value                         async machine-file  on_lane
remove_hosts_entries                        async hosts-file    on_lane
reset_interface_dns_to_dhcp                 async general       on_named_thread
retry_bootstrap                             sync  -             in_call
set_network_adapter_ipv4_settings           async general       on_named_thread
stage_legacy_storage                        sync  -             in_call
start_bootstrap                             sync  -             in_call
take_client_launch                          sync  -             in_call
take_legacy_storage                         sync  -             in_call
telemetry_append                            async log-store     in_call
telemetry_context                           sync  -             in_call
telemetry_page_ready                        sync  -             in_call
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
ung_require_restart                         sync  -             in_call
ung_server_share_usb                        async usb-sdk       usb::on_ung_runner
ung_server_unshare_usb                      async usb-sdk       usb::on_ung_runner
ung_unload_library                          async usb-sdk       usb::on_ung_runner
usb_pipe_request                            async vh-pipe       in_call
)";

// The raw string starts with the line break after its opening parenthesis, so one is put before
// the listing too. Both sides then end with the line break of the last entry.
TEST(CommandPlaces, ListEachCommandsKindLaneAndPlacement) { EXPECT_EQ("\n" + places(command_table()), kPlaces); }

// Builds one small table for each faulty declaration and compares the whole panic text, so the
// command's name, the placement and the lane in the message are checked along with the refusal
// itself. A table of well-declared commands at the end shows that the refusals come from the
// faulty entry and not from its neighbours.
TEST(CommandPlaces, TheTableRefusesACommandWhoseKindCannotRunWhereItIsDeclared) {
  using namespace arg;
  // Lives until the end of the test, so it covers every panic raised in the loop below.
  test_support::PanicCapture quiet;
  // The three handlers only give the declarations something to hold; the test looks at how a table
  // is built and calls none of them itself. This one takes no arguments and returns nothing, as
  // the plain command declarations use it.
  const auto nothing = [] {};
  // The operation declarations get a handler that returns an expected, with the error as a string.
  const auto work = []() -> std::expected<bool, std::string> { return true; };
  // Takes the state by reference, which is why its declaration below must also list a parameter
  // that supplies a usb::UngState.
  const auto sdk_call = [](usb::UngState&) -> std::expected<bool, std::string> { return true; };
  // The parameter that matches the reference sdk_call takes; it is passed through params in the
  // one case placed on the usb runner.
  const auto ung = placed(state<usb::UngState>("state"));
  // Pairs a declaration with the exact text its refusal must give.
  struct Case {
    Command command;
    const char* fault;
  };
  // Five sync commands and two async ones. A sync command is refused for a lane even when its
  // placement is in_call, as the first case shows, and for a placement other than in_call. The
  // texts also show which lane a placement brings when the declaration names none: on_lane and
  // on_named_thread give general, usb::on_ung_runner gives usb-sdk. An async command is refused
  // when neither its declaration nor its placement gives a lane.
  const Case cases[] = {
      {command("sample_sync", Kind::sync, in_lane(core::Lane::archive), params(), nothing),
       "sync command `sample_sync` runs in the call on no lane, but is declared in_call on the archive lane"},
      {operation("native_sample_sync", Kind::sync, on_lane, params(), work),
       "sync command `native_sample_sync` runs in the call on no lane, but is declared on_lane on the general lane"},
      {operation("native_sample_sync", Kind::sync, on_named_thread, params(), work),
       "sync command `native_sample_sync` runs in the call on no lane, but is declared on_named_thread on the general "
       "lane"},
      {operation("ung_sample_sync", Kind::sync, usb::on_ung_runner, params(ung), sdk_call),
       "sync command `ung_sample_sync` runs in the call on no lane, but is declared usb::on_ung_runner on the usb-sdk "
       "lane"},
      // A feature's placement that names no lane hands the work on all the same.
      {operation(
           "native_sample_sync", Kind::sync, [](std::string_view, auto handed) { return handed(); }, params(), work),
       "sync command `native_sample_sync` runs in the call on no lane, but is declared feature"},
      {command("sample_async", Kind::async, params(), nothing), "async command `sample_async` names no lane"},
      {operation("native_sample_async", Kind::async, params(), work),
       "async command `native_sample_async` names no lane"},
  };
  // One valid command of each kind: sync without a lane, async with one. Their names end in
  // _sound, so they differ from every name in the cases and no table built here holds a name
  // twice. The sync one stands first on purpose, for the order check at the end.
  const Command sound[] = {command("sample_sync_sound", Kind::sync, params(), nothing),
                           command("sample_async_sound", Kind::async, in_lane(core::Lane::general), params(), nothing)};
  for (const auto& c : cases) {
    // The faulty command sits between the two valid ones, so a check that looked only at the first
    // or the last entry would miss it. A fresh table is built for each case, so one refusal cannot
    // hide another.
    const auto refused = core::catch_panic([&] { table_of({sound[0], c.command, sound[1]}); });
    // Three cases share the name native_sample_sync, so on a failure it is the expected text, not
    // the printed name, that tells which of them went wrong.
    EXPECT_EQ(refused, c.fault) << c.command.name;
  }
  // The same two neighbours without a faulty command must be accepted; this call stands outside
  // catch_panic because no panic is expected from it.
  const auto table = table_of({sound[0], sound[1]});
  // Stops the test on a wrong size, since the next line reads the first entry.
  ASSERT_EQ(table.size(), 2u);
  // The async command was passed second but comes out first: sample_async_sound sorts before
  // sample_sync_sound, so the table does not keep the order of declaration.
  EXPECT_EQ(table[0].name, "sample_async_sound");
}

}  // namespace
}  // namespace tarvelix::app
