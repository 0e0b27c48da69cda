/*
 * Runs the prepare sequence through the command frame and times it. The start record is written
 * before the frame is entered, so it appears even when the sequence fails.
 */
#include "vpn_client/prepare_command.h"

#include "platform/platform.h"
#include "telemetry/records.h"  // elapsed_ms
#include "vpn_client/prepare_sequence.h"
#include "vpn_client/records.h"

namespace tarvelix::vpn_client {

std::expected<void, std::string> ov_client_prepare(CommandFrame& frame, std::string plugin_dir,
                                                   const std::shared_ptr<network::DnsSettingsEntry>& dns_entry) {
  auto& clock = *frame.client().platform().clock;
  const auto start = clock.steady_now();
  ov_client_record(frame.telemetry(), "info", "native.ov_client_cmd.ov.client.prepare.start.plugin.dir",
                   "[OV_CLIENT] prepare start plugin_dir=" + plugin_dir);
  // The folder is moved into the work, so the start record above has to read it first. Copying the
  // shared pointer keeps the DNS entry alive as long as the work; it must not be null, as it is
  // dereferenced there.
  auto prepared = frame.run(
      [plugin_dir = std::move(plugin_dir), dns_entry](VpnClient& client, const softether::SoftEtherConfig& config) {
        return prepare_vpn_client(client, *dns_entry, config, plugin_dir);
      });
  if (!prepared) return prepared;
  ov_client_record(
      frame.telemetry(), "info", "native.ov_client_cmd.ov.client.prepare.done.ms",
      "[OV_CLIENT] prepare done " + std::to_string(telemetry::elapsed_ms(start, clock.steady_now())) + "ms");
  return {};
}

}  // namespace tarvelix::vpn_client
