#include "platform/platform.h"
#include "vpn_client/commands.h"
#include "vpn_client/records.h"

namespace tarvelix::vpn_client {

void ov_client_init(telemetry::Telemetry& telemetry, const std::string& plugin_dir,
                    const std::shared_ptr<platform::Platform>& platform) {
  // A file counts as well as a folder; any failure to read it is "false".
  const bool exists = platform->file_system->attributes(plugin_dir).has_value();
  ov_client_record(
      telemetry, "info", "native.ov_client_cmd.ov.client.init.native.softether.plugin.dir.exists",
      "[OV_CLIENT] init native softether plugin_dir=" + plugin_dir + " exists=" + (exists ? "true" : "false"));
}

}  // namespace tarvelix::vpn_client
