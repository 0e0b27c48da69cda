/*
 * Brings the VPN client into a usable state, step by step: services, RPC, default account, virtual
 * NIC, then the Windows adapter's name and DNS settings. The order matters, because account and
 * NIC calls need a ready RPC, and the NIC's MAC helps to find the adapter. When the RPC or the NIC
 * fails at first, the manager program is started and the step gets one more try. Errors end the
 * sequence, except that a missing adapter skips the last steps and a failed DNS reset is merely
 * logged.
 */
#include "vpn_client/prepare_sequence.h"

#include <optional>
#include <vector>

#include "network/adapter_rename.h"
#include "platform/platform.h"
#include "platform/service_manager.h"
#include "telemetry/records.h"  // elapsed_ms
#include "telemetry/telemetry.h"
#include "vpn_client/account_operations.h"
#include "vpn_client/manager_process.h"
#include "vpn_client/nic_operations.h"
#include "vpn_client/own_thread.h"
#include "vpn_client/records.h"
#include "vpn_client/rpc_readiness.h"
#include "vpn_client/service_control.h"
#include "vpn_client/vpn_adapter_rows.h"
#include "vpn_client/vpn_dns_reset.h"

namespace tarvelix::vpn_client {
namespace {

using softether::CommandError;
using softether::SoftEtherConfig;
using Step = std::expected<void, CommandError>;

std::string ms_since(const platform::Clock& clock, platform::SteadyTime from) {
  return std::to_string(telemetry::elapsed_ms(from, clock.steady_now())) + "ms";
}

Step start_and_clear_services(telemetry::Telemetry& telemetry, platform::ServiceManager& services,
                              const SoftEtherConfig& config) {
  auto state = query_service_state(telemetry, services, config.service_name);
  if (!state) return std::unexpected(std::move(state.error()));
  // A service that is still starting is not started again; the RPC wait that follows covers the
  // time until it answers.
  if (*state != platform::service_states::running && *state != platform::service_states::start_pending) {
    if (auto started = start_service(telemetry, services, config.service_name); !started) return started;
  }
  for (const auto& name : config.conflicting_services) {
    auto other = query_service_state(telemetry, services, name);
    // A conflicting service whose state cannot be read is passed over, as is one in any state but
    // running. A failed stop, in contrast, ends the preparation.
    if (!other || *other != platform::service_states::running) continue;
    if (auto stopped = stop_service_if_running(telemetry, services, name); !stopped) return stopped;
  }
  return {};
}

// The first failed wait is logged as a warning and answered by starting the manager; the result of
// the second wait is final.
Step wait_rpc_with_manager(VpnClient& client, std::string_view plugin_dir) {
  auto ready = wait_rpc_ready_logged(client);
  if (ready) return {};
  log_ov_client_warning(client.telemetry(), "softether_rpc_initial_wait", ready.error());
  if (auto launched = launch_vpncmgr_detached(client.platform(), plugin_dir); !launched) return launched;
  return wait_rpc_ready_logged(client);
}

std::expected<std::optional<NicInfo>, CommandError> ready_nic(VpnClient& client, const SoftEtherConfig& config,
                                                              std::string_view plugin_dir,
                                                              const PrepareTiming& timing) {
  const auto env = client.rpc_environment();
  auto nic = ensure_nic_ready(env, config);
  if (nic) return nic;
  log_ov_client_warning(client.telemetry(), "ensure_nic_ready_first", nic.error());
  // The busy driver code gets the warm-up with its own timing, other errors a plain detached
  // start. Either way the RPC must be ready again before the second attempt, whose error is
  // returned without another try.
  if (nic.error().code == kNicDriverBusyCode) {
    if (auto warmed = warm_up_vpncmgr(client.telemetry(), client.platform(), plugin_dir, timing.warm_up); !warmed) {
      return std::unexpected(std::move(warmed.error()));
    }
  } else if (auto launched = launch_vpncmgr_detached(client.platform(), plugin_dir); !launched) {
    return std::unexpected(std::move(launched.error()));
  }
  if (auto ready = wait_rpc_ready_logged(client); !ready) return std::unexpected(std::move(ready.error()));
  return ensure_nic_ready(env, config);
}

// by_name tells the caller that the connection already bears the configured name and needs no
// rename.
struct FoundAdapter {
  std::string connection_name;
  bool by_name = false;
};

// Goes through all rows by name before looking at any MAC, so a correctly named connection wins
// even if an earlier row has the wanted MAC. wanted_mac must already be normalized, since only the
// row's side is converted here.
std::optional<FoundAdapter> search_adapters(const std::vector<NetworkAdapterInfo>& rows, const std::string& name,
                                            const std::string& wanted_mac) {
  for (const auto& row : rows) {
    if (row.NetConnectionID == name) return FoundAdapter{name, true};
  }
  // Without this test, an empty MAC would match a row whose own address normalizes to nothing.
  if (wanted_mac.empty()) return std::nullopt;
  for (const auto& row : rows) {
    // A row without a connection name is skipped even if its MAC fits, because the rename needs
    // the old name.
    if (row.NetConnectionID && row.MACAddress && normalize_mac(*row.MACAddress) == wanted_mac) {
      return FoundAdapter{*row.NetConnectionID, false};
    }
  }
  return std::nullopt;
}

// Counts the queries so that a connection that never shows up can be told
// in the record.
std::expected<std::optional<FoundAdapter>, CommandError> find_vpn_adapter(VpnClient& client,
                                                                          const SoftEtherConfig& config,
                                                                          const std::string& wanted_mac,
                                                                          const PrepareTiming& timing) {
  auto& platform = client.platform();
  // The pause comes before every query but the first, so an adapter that is already there is found
  // without delay. With adapter_retries at 3 there are up to 4 queries and 3 pauses. The value
  // must not be negative, as the end is tested by equality.
  for (int query = 0;; ++query) {
    if (query > 0) platform.clock->sleep_for(timing.adapter_pause);
    auto rows = query_adapters_on_thread(*platform.wmi);
    // A failed query ends the search at once; the retries are for an adapter that has not shown up
    // yet.
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (auto found = search_adapters(*rows, config.interface_name, wanted_mac)) return found;
    if (query == timing.adapter_retries) {
      ov_client_record(client.telemetry(), "warn",
                       "native.ov_client_cmd.ov.client.prepare.adapter.not.found.mac.queries",
                       "[OV_CLIENT] prepare found no adapter named " + config.interface_name + " or with mac " +
                           (wanted_mac.empty() ? "-" : wanted_mac) + " after " + std::to_string(query + 1) +
                           " queries; rename and dns reset skipped");
      return std::nullopt;
    }
  }
}

Step rename_adapter(VpnClient& client, const std::string& old_name, const std::string& new_name) {
  auto& platform = client.platform();
  const auto start = platform.clock->steady_now();
  auto& telemetry = client.telemetry();
  ov_client_record(telemetry, "info", "native.ov_client_cmd.ov.client.rename.adapter.start.from.to",
                   "[OV_CLIENT] rename adapter start from=" + old_name + " to=" + new_name);
  // The platform and telemetry are captured by reference, which holds because run_on_own_thread
  // joins the thread before it returns. The rename's text error is wrapped into a CommandError
  // there to fit the step's type.
  auto renamed = run_on_own_thread(
      kRenameAdapterThread, ThreadLogContext::caller, [&platform, &telemetry, old_name, new_name]() -> Step {
        auto done = network::rename_network_adapter(*platform.network_connections, *platform.clock, telemetry, old_name,
                                                    new_name);
        if (done) return {};
        return std::unexpected(softether::command_error_from_string(
            -1, "netadapter", "failed to rename network connection " + old_name + ": " + done.error()));
      });
  if (!renamed) return renamed;
  ov_client_record(
      telemetry, "info", "native.ov_client_cmd.ov.client.rename.adapter.done.from.to.ms",
      "[OV_CLIENT] rename adapter done from=" + old_name + " to=" + new_name + " " + ms_since(*platform.clock, start));
  return {};
}

}  // namespace

// Drops colons and hyphens and raises a to z, so 00-ac-1f and 00:AC:1F both become 00AC1F. Other
// characters are kept and nothing is validated; the ASCII comparison does not depend on the
// locale.
std::string normalize_mac(std::string_view mac) {
  std::string out;
  out.reserve(mac.size());
  for (const char c : mac) {
    if (c == ':' || c == '-') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

std::expected<void, CommandError> prepare_vpn_client(VpnClient& client, network::DnsSettingsEntry& dns_entry,
                                                     const SoftEtherConfig& config, std::string_view plugin_dir,
                                                     const PrepareTiming& timing) {
  if (auto services = start_and_clear_services(client.telemetry(), *client.platform().service_manager, config);
      !services) {
    return services;
  }
  if (auto rpc = wait_rpc_with_manager(client, plugin_dir); !rpc) return rpc;
  if (auto account = ensure_default_account(client.rpc_environment(), config); !account) return account;
  auto nic = ready_nic(client, config, plugin_dir, timing);
  if (!nic) return std::unexpected(std::move(nic.error()));

  // Without a NIC the MAC stays empty, and the adapter can then be found by its name alone.
  const std::string wanted_mac = *nic ? normalize_mac((*nic)->mac) : std::string();
  auto found = find_vpn_adapter(client, config, wanted_mac, timing);
  if (!found) return std::unexpected(std::move(found.error()));
  // No adapter after all queries still counts as success; find_vpn_adapter has already recorded
  // the skipped steps.
  if (!*found) return {};
  // A match by MAC bears another name, so it is renamed first: the DNS reset below addresses the
  // adapter by the configured name.
  if (!(*found)->by_name) {
    if (auto renamed = rename_adapter(client, (*found)->connection_name, config.interface_name); !renamed) {
      return renamed;
    }
  }

  auto& platform = client.platform();
  auto reset = run_on_own_thread(kResetDnsThread, ThreadLogContext::caller,
                                 [&client, &platform, &dns_entry, name = config.interface_name] {
                                   return reset_vpn_adapter_dns(client.telemetry(), platform, dns_entry, name);
                                 });
  // By now the client itself is prepared, so a failed reset leaves a warning and the command still
  // succeeds.
  if (!reset) log_ov_client_warning(client.telemetry(), "dns_reset_prepare", reset.error());
  return {};
}

}  // namespace tarvelix::vpn_client
