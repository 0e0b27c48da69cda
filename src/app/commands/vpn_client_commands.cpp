// The VPN client commands (ov_client_): preparation, NIC and account life
// cycle, connection state, TCP-ACK tuning and start-up clean-up.

#include "app/command_declaration.h"
#include "softether/account_rpc.h"
#include "softether/config.h"
#include "softether/vlan_rpc.h"
#include "vpn_client/account_commands.h"
#include "vpn_client/commands.h"
#include "vpn_client/configured_calls.h"
#include "vpn_client/connection_commands.h"
#include "vpn_client/nic_commands.h"
#include "vpn_client/prepare_command.h"
#include "vpn_client/tcp_ack_check.h"
#include "vpn_client/tcp_ack_optimize.h"

namespace tarvelix::app {
namespace {

using namespace arg;
using logstore::RecordJson;

// Polls of the account status differ in their traffic counters; only the
// connection state counts as a change.
RecordJson connection_state(const RecordJson& status) {
  // The test keeps find away from a status that is not an object. In that case the iterator is the
  // end, the same value as for a missing key, so the next line handles both alike.
  const auto it = status.is_object() ? status.find("connected") : status.end();
  // The result has the one key "connected" whatever came in, with null when the state is unknown.
  // A status of {"connected": true, "received": 10} and a later one with 25 both reduce to
  // {"connected": true}, so the second poll shows no change.
  return RecordJson{{"connected", it != status.end() ? *it : RecordJson(nullptr)}};
}

// The full result stays out of the records, and connection_state supplies what is observed in its
// place. The query flag is set here because the name ov_client_account_status starts with none of
// the prefixes in query_name_prefixes().
constexpr telemetry::OperationTraits kAccountStatus{
    .query = true, .records_result = false, .observation = connection_state};

}  // namespace

// Builds the entries for the VPN client. Apart from ov_client_init, which is synchronous and needs
// only the plugin directory, the platform and the telemetry, each entry is an operation that takes
// config and client and runs either locked or framed.
std::vector<Command> vpn_client_commands() {
  // The command lock takes the configuration and the client of every command
  // but ov_client_init.
  const auto config = placed(required<softether::decode_softether_config>("config"));
  // Wrapped in placed(...) here, once, so that no entry can pass the client to its handler without
  // also giving it to the lock.
  const auto client = placed(state<vpn_client::VpnClient>("client"));
  // Used by the start-up clean-up, ov_client_init and ov_client_prepare.
  const auto plugin_dir = required<text>("pluginDir");
  // Goes with the interval below to the start-up clean-up and to ov_client_ensure_disconnected.
  // The two have the same type, so the compiler would not notice if they were swapped in
  // params(...); both entries list the timeout first.
  const auto timeout_ms = required<u64>("timeoutMs");
  const auto interval_ms = required<u64>("intervalMs");
  const auto locked = vpn_client::on_command_lock;
  // The other way to place a command, used by six entries: account creation and existence, NIC
  // readiness, listing and query, and ov_client_prepare. An entry's handler is written for one of
  // the two placements, so changing it means looking at the handler as well.
  const auto framed = vpn_client::in_command_frame;
  // Where a command comes down to one RPC on the configured account or NIC, the RPC is given as a
  // template argument to on_configured_account or on_configured_nic, and no separate handler is
  // needed. Connecting, disconnecting and deleting the account work this way, as do creating,
  // deleting, enabling and disabling the NIC. The remaining entries name a handler of their own.
  return {
      operation("ov_client_account_status", Kind::async, locked, params(config, client),
                vpn_client::ov_client_account_status, kAccountStatus),
      operation("ov_client_check_tcp_ack_optimization", Kind::async, locked, params(config, client),
                vpn_client::ov_client_check_tcp_ack_optimization),
      operation("ov_client_cleanup_startup", Kind::async, locked,
                params(config, plugin_dir, timeout_ms, interval_ms, client), vpn_client::ov_client_cleanup_startup),
      operation("ov_client_connect_account", Kind::async, locked, params(config, client),
                vpn_client::on_configured_account<softether::rpc_connect_account>),
      operation("ov_client_create_account", Kind::async, framed,
                params(config, required<text>("server"), required<text>("hub"), required<text>("username"),
                       required<text>("password"), client),
                vpn_client::ov_client_create_account),
      operation("ov_client_create_default_account", Kind::async, locked, params(config, client),
                vpn_client::ov_client_create_default_account),
      operation("ov_client_create_nic", Kind::async, locked, params(config, client),
                vpn_client::on_configured_nic<softether::rpc_create_vlan>),
      operation("ov_client_delete_account", Kind::async, locked, params(config, client),
                vpn_client::on_configured_account<softether::rpc_delete_account>),
      operation("ov_client_delete_nic", Kind::async, locked, params(config, client),
                vpn_client::on_configured_nic<softether::rpc_delete_vlan>),
      operation("ov_client_disable_nic", Kind::async, locked, params(config, client),
                vpn_client::on_configured_nic<softether::rpc_disable_vlan>),
      operation("ov_client_disconnect_account", Kind::async, locked, params(config, client),
                vpn_client::on_configured_account<softether::rpc_disconnect_account>),
      operation("ov_client_enable_nic", Kind::async, locked, params(config, client),
                vpn_client::on_configured_nic<softether::rpc_enable_vlan>),
      operation("ov_client_ensure_disconnected", Kind::async, locked, params(config, timeout_ms, interval_ms, client),
                vpn_client::ov_client_ensure_disconnected),
      operation("ov_client_ensure_nic_ready", Kind::async, framed, params(config, client),
                vpn_client::ov_client_ensure_nic_ready),
      operation("ov_client_exist_account", Kind::async, framed, params(config, client),
                vpn_client::ov_client_exist_account, kQuery),
      command("ov_client_init", Kind::sync, params(plugin_dir, state<platform::Platform>("platform"), host_telemetry()),
              vpn_client::ov_client_init),
      operation("ov_client_list_nic", Kind::async, framed, params(config, client), vpn_client::ov_client_list_nic,
                kQuery),
      operation("ov_client_optimize_tcp_ack", Kind::async, locked, params(config, client),
                vpn_client::ov_client_optimize_tcp_ack),
      operation("ov_client_prepare", Kind::async, framed,
                params(config, plugin_dir, client, state<network::DnsSettingsEntry>("dns_settings")),
                vpn_client::ov_client_prepare),
      operation("ov_client_query_nic", Kind::async, framed, params(config, client), vpn_client::ov_client_query_nic,
                kQuery),
  };
}

}  // namespace tarvelix::app
