/*
 * Asks the SDK for one device's state by index and reports the answer to telemetry. Both queries
 * go through one reader and differ only in the export it is given, and the operation holds the SDK
 * lock across them, so they use the same library and remote handle. A failed lookup ends the
 * operation with its error text and no observation; a call that returns false is an ordinary
 * answer with its query flag unset.
 */
#include "usb/remote_state.h"

#include "telemetry/query_observations.h"
#include "usb/ung_exports.h"
#include "usb/ung_variant.h"

namespace tarvelix::usb {
namespace {

using StateExport = sdk::Export<sdk::Bool(sdk::Handle, std::int32_t, std::int32_t*, sdk::Variant*)>;

std::expected<ClientDeviceState, std::string> read_device_state(const platform::DynamicLibrary& library,
                                                                StateExport exported, std::uint64_t remote,
                                                                std::int32_t index) {
  ClientDeviceState read;
  ScopedVariant host;
  auto called = call_export(library, exported, remote, index, &read.state, host.get());
  if (!called) return std::unexpected(std::move(called.error()));
  // A false BOOL is data, not an error: state and host are still taken from what the call left,
  // and query_ok tells the two cases apart.
  read.query_ok = *called;
  read.host = read_text(host.value());
  return read;
}

void observe_device_state(const UngRemoteDeviceState& state, std::int32_t index, bool include_server) {
  logstore::RecordJson fields = logstore::RecordJson::object();
  fields["localQueryOk"] = state.local_query_ok;
  fields["localState"] = state.local_state;
  // Null marks a server side that was not asked, which false and 0 could not tell from a query
  // that failed.
  fields["serverQueryOk"] = include_server ? logstore::RecordJson(state.server_query_ok) : nullptr;
  fields["serverState"] = include_server ? logstore::RecordJson(state.server_state) : nullptr;
  fields["deviceKey"] = std::to_string(index);
  telemetry::observe_query("native.ung.diagnostic.19", std::move(fields));
}

}  // namespace

std::expected<ClientDeviceState, std::string> read_client_device_state(const platform::DynamicLibrary& library,
                                                                       std::uint64_t remote, std::int32_t index) {
  return read_device_state(library, sdk::kClientGetStateRemoteDev, remote, index);
}

std::expected<UngRemoteDeviceState, std::string> ung_query_client_device_state(UngState& state, std::int32_t index,
                                                                               bool include_server) {
  auto sdk = state.lock_sdk();
  UngRemoteDeviceState answer;
  // Without a library no export is looked up, yet the observation below is still written, with
  // false and 0 for the local side.
  if (sdk->library) {
    auto local = read_client_device_state(*sdk->library, sdk->remote_handle, index);
    if (!local) return std::unexpected(std::move(local.error()));
    answer.local_query_ok = local->query_ok;
    answer.local_state = local->state;
    answer.local_host = std::move(local->host);
    if (include_server) {
      auto server = read_device_state(*sdk->library, sdk::kClientGetStateSharedDevice, sdk->remote_handle, index);
      if (!server) return std::unexpected(std::move(server.error()));
      answer.server_query_ok = server->query_ok;
      answer.server_state = server->state;
      answer.server_host = std::move(server->host);
    }
  }
  observe_device_state(answer, index, include_server);
  return answer;
}

}  // namespace tarvelix::usb
