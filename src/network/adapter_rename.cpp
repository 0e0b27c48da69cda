#include "network/adapter_rename.h"

#include <chrono>

#include "core/unicode_space.h"
#include "platform/windows/com_apartment.h"
#include "platform/windows/com_error.h"
#include "telemetry/records.h"

namespace tarvelix::network {
namespace {

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

std::string listing_error(const platform::NetworkListError& error) {
  const std::string prefix = error.call == platform::NetworkListCall::create_instance
                                 ? "CoCreateInstance INetConnectionManager failed: "
                                 : "EnumConnections failed: ";
  return prefix + platform::com_error_text(error.error);
}

}  // namespace

std::expected<bool, std::string> rename_network_adapter(platform::NetworkConnections& connections,
                                                        const platform::Clock& clock, telemetry::Telemetry& telemetry,
                                                        std::string_view current_name, std::string_view new_name) {
  const std::string_view current = core::trim_unicode(current_name);
  const std::string_view wanted = core::trim_unicode(new_name);
  if (current.empty() || wanted.empty()) return std::unexpected(std::string("network adapter names are required"));
  if (current == wanted) return true;
  const auto start = clock.steady_now();
  auto apartment = platform::init_com_apartment();
  if (!apartment) return std::unexpected(apartment.error());

  const auto listed = connections.connections();
  if (!listed) return std::unexpected(listing_error(listed.error()));
  bool new_name_seen = false;
  for (const auto& entry : *listed) {
    if (!entry)
      return std::unexpected("INetConnection.GetProperties failed: " + platform::com_error_text(entry.error()));
    if (!*entry) continue;
    const auto& properties = **entry;
    if (properties.name == wanted) new_name_seen = true;
    if (properties.name != current) continue;

    if (auto blanket = connections.set_proxy_blanket(properties.guid); !blanket) {
      return std::unexpected("CoSetProxyBlanket INetConnection failed: " + platform::com_error_text(blanket.error()));
    }
    if (auto renamed = connections.rename(properties.guid, wanted); !renamed) {
      return std::unexpected("rename network adapter " + quoted(current) + " to " + quoted(wanted) +
                             " failed: " + platform::com_error_text(renamed.error()));
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
    telemetry::emit_log_record(telemetry, "info", "app::common",
                               "native.common.common.native.network.adapter.rename.current.new.elapsed.ms",
                               "[COMMON] native_network_adapter_rename current=" + std::string(current) +
                                   " new=" + std::string(wanted) + " elapsed=" + std::to_string(elapsed) + "ms",
                               logstore::RecordJson::object());
    return true;
  }
  if (new_name_seen) return true;
  return std::unexpected("network adapter " + quoted(current) + " not found");
}

}  // namespace tarvelix::network
