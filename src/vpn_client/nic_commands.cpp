/*
 * Handles the virtual NIC commands by running the NIC operations through the command frame and
 * turning their results into JSON. The frame supplies the client and configuration and yields
 * errors as text, which are passed on before any success record is written. Listing and lookup
 * leave a query observation, while readiness is enclosed by a start and a done record.
 */
#include "vpn_client/nic_commands.h"

#include <optional>

#include "platform/platform.h"
#include "telemetry/query_observations.h"
#include "telemetry/records.h"  // elapsed_ms
#include "vpn_client/nic_operations.h"
#include "vpn_client/records.h"

namespace tarvelix::vpn_client {
namespace {

using softether::SoftEtherConfig;

// A missing NIC is an answer, not an error, so it becomes JSON null.
core::Json page_form(const std::optional<NicInfo>& nic) { return nic ? core::Json(*nic) : core::Json(nullptr); }

}  // namespace

std::expected<core::Json, std::string> ov_client_list_nic(CommandFrame& frame) {
  auto nics = frame.run([](VpnClient& client, const SoftEtherConfig&) { return list_nics(client.rpc_environment()); });
  if (!nics) return std::unexpected(std::move(nics.error()));
  telemetry::observe_query(frame.telemetry(), "native.ov_client_cmd.ov.client.list.nic.count.ms",
                           {{"count", nics->size()}});
  return core::Json(*nics);
}

std::expected<core::Json, std::string> ov_client_query_nic(CommandFrame& frame) {
  auto nic = frame.run(
      [](VpnClient& client, const SoftEtherConfig& config) { return find_nic(client.rpc_environment(), config); });
  if (!nic) return std::unexpected(std::move(nic.error()));
  // Without a NIC, available is false and the other two fields are null; the optional must be
  // tested before its name or status is read.
  telemetry::observe_query(frame.telemetry(), "native.ov_client_cmd.ov.client.query.nic.found.mac.ms",
                           {{"available", nic->has_value()},
                            {"adapterName", *nic ? logstore::RecordJson((*nic)->name) : nullptr},
                            {"status", *nic ? logstore::RecordJson((*nic)->status) : nullptr}});
  return page_form(*nic);
}

std::expected<core::Json, std::string> ov_client_ensure_nic_ready(CommandFrame& frame) {
  auto& clock = *frame.client().platform().clock;
  // Taken before frame.run, so the reported time includes whatever the frame does before and after
  // the work.
  const auto start = clock.steady_now();
  ov_client_record(frame.telemetry(), "info", "native.ov_client_cmd.ov.client.ensure.nic.ready.start",
                   "[OV_CLIENT] ensure_nic_ready start");
  auto nic = frame.run([](VpnClient& client, const SoftEtherConfig& config) {
    return ensure_nic_ready(client.rpc_environment(), config);
  });
  if (!nic) return std::unexpected(std::move(nic.error()));
  // Success does not imply a NIC: when the fresh listing lacks it, this records found=false and
  // mac=- and the answer is null.
  ov_client_record(frame.telemetry(), "info", "native.ov_client_cmd.ov.client.ensure.nic.ready.done.found.mac.ms",
                   std::string("[OV_CLIENT] ensure_nic_ready done found=") + (*nic ? "true" : "false") +
                       " mac=" + (*nic ? (*nic)->mac : "-") + " " +
                       std::to_string(telemetry::elapsed_ms(start, clock.steady_now())) + "ms");
  return page_form(*nic);
}

}  // namespace tarvelix::vpn_client
