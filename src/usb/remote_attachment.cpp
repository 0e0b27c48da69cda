/*
 * Four operations on a remote device, each a single SDK call made through attach_call, which takes
 * the lock, checks the library, runs the call and writes the diagnostic. Add, stop and remove
 * share a signature and go through index_call. Start brings its own lambda because its export also
 * takes a reconnect flag and a password.
 */
#include "usb/remote_attachment.h"

#include "usb/device_values.h"
#include "usb/ung_diagnostics.h"

namespace tarvelix::usb {
namespace {

// One attachment call under the SDK lock; `call` makes the timed SDK call
// with the held library and remote handle. `detail` goes between the index
// and the elapsed time in the diagnostic.
template <class Call>
std::expected<bool, std::string> attach_call(UngState& state, int diagnostic, std::string_view export_name,
                                             std::int32_t index, std::string_view detail, Call call) {
  // Held until the diagnostic is written, so the library and the remote handle given to call stay
  // the ones that the line reports.
  auto sdk = state.lock_sdk();
  if (!sdk->library) return false;
  // The written-out type is what each call must return: the timed answer, or the text of a failed
  // lookup. The handle is passed on even when it is 0.
  std::expected<TimedResult, std::string> called = call(*sdk->library, sdk->remote_handle);
  if (!called) return std::unexpected(std::move(called.error()));
  write_ung_diagnostic(diagnostic,
                       "UNG SDK " + std::string(export_name) + " result=" + std::string(result_text(called->result)) +
                           " remoteHandle=" + std::to_string(sdk->remote_handle) + " index=" + std::to_string(index) +
                           std::string(detail) + " elapsedMs=" + std::to_string(called->elapsed_ms));
  return called->result;
}

// The calls that take the handle and the index only.
std::expected<bool, std::string> index_call(UngState& state, int diagnostic,
                                            sdk::Export<sdk::Bool(sdk::Handle, std::int32_t)> exported,
                                            std::int32_t index) {
  // The name comes from the export itself, so the diagnostic cannot name another call than the one
  // made.
  return attach_call(state, diagnostic, exported.name, index, "",
                     [&](const platform::DynamicLibrary& library, sdk::Handle remote) {
                       return timed_call_export(library, *state.clock, exported, remote, index);
                     });
}

}  // namespace

std::expected<bool, std::string> ung_add_client_device(UngState& state, std::int32_t index) {
  return index_call(state, 20, sdk::kClientAddRemoteDev, index);
}

std::expected<bool, std::string> ung_start_client_device(UngState& state, std::int32_t index) {
  // The detail is fixed text, not built from the arguments below; a change to the flag or the
  // password has to be made here as well.
  return attach_call(state, 22, sdk::kClientStartRemoteDev.name, index, " autoReconnect=true password=empty-string",
                     [&](const platform::DynamicLibrary& library, sdk::Handle remote) {
                       constexpr std::int32_t kReconnectAutomatically = 1;
                       auto password = ScopedVariant::text("");
                       return timed_call_export(library, *state.clock, sdk::kClientStartRemoteDev, remote, index,
                                                kReconnectAutomatically, password.get());
                     });
}

std::expected<bool, std::string> ung_stop_client_device(UngState& state, std::int32_t index) {
  return index_call(state, 23, sdk::kClientStopRemoteDev, index);
}

// The diagnostic numbers do not follow the order of the functions: 20 is add, 21 remove, 22 start
// and 23 stop.
std::expected<bool, std::string> ung_remove_client_device(UngState& state, std::int32_t index) {
  return index_call(state, 21, sdk::kClientRemoveRemoteDev, index);
}

}  // namespace tarvelix::usb
