// USB device sharing: the USB Network Gate SDK calls (ung_) and the
// VirtualHere client pipe.

#include "app/command_declaration.h"
#include "usb/local_enumeration.h"
#include "usb/local_sharing.h"
#include "usb/pipe_request.h"
#include "usb/remote_attachment.h"
#include "usb/remote_enumeration.h"
#include "usb/remote_state.h"
#include "usb/ung_command.h"
#include "usb/ung_library.h"

namespace tarvelix::app {
namespace {

using namespace arg;

// An SDK call that answers false has failed, although the page gets false.
constexpr telemetry::OperationTraits kSdkCall{.outcome = {.false_is_failure = true}};

}  // namespace

// Builds the entries for the SDK calls and the client pipe. The SDK operations share one placement
// and one state object; usb_pipe_request uses neither and runs in the vh_pipe lane with a state of
// its own.
std::vector<Command> usb_commands() {
  // Shared by the five entries that act on a single remote device: add, connect, disconnect, state
  // and remove.
  const auto index = required<i32>("index");
  // A signed 64-bit number that the share and unshare entries decode under the same key, so both
  // must keep the same type.
  const auto dev_ptr = required<i64>("devPtr");
  // The operations wrap this in placed(...), which also hands the state to the code that places
  // the call. ung_require_restart is a synchronous command with no placement, so it takes the
  // state bare.
  const auto ung = state<usb::UngState>("state");
  // Every SDK operation below goes through this placement. A new one that touches the SDK state
  // belongs on it too, with placed(ung) among its parameters.
  const auto sdk = usb::on_ung_runner;
  // The traits differ by what an answer means. Entries with kSdkCall count false as a failed
  // operation, and the state and list entries are marked kQuery. Loading, unloading and the two
  // enumeration removals pass no traits, so the false rule is not set for them.
  return {
      operation("ung_add_share_device", Kind::async, sdk, params(index, placed(ung)), usb::ung_add_client_device,
                kSdkCall),
      operation("ung_connect_share_device", Kind::async, sdk, params(index, placed(ung)), usb::ung_start_client_device,
                kSdkCall),
      operation("ung_create_enum_usb", Kind::async, sdk, params(placed(ung)), usb::ung_create_server_enum, kSdkCall),
      operation("ung_create_remote_enum_usb", Kind::async, sdk,
                params(required<text>("remoteIp"), required<u32>("timeoutMs"), placed(ung)),
                usb::ung_create_client_enum, kSdkCall),
      operation("ung_disconnect_share_device", Kind::async, sdk, params(index, placed(ung)),
                usb::ung_stop_client_device, kSdkCall),
      operation("ung_get_remote_device_state", Kind::async, sdk,
                params(index, required<boolean>("includeServer"), placed(ung)), usb::ung_query_client_device_state,
                kQuery),
      operation("ung_list_remote_device", Kind::async, sdk, params(placed(ung)), usb::ung_list_client_devices, kQuery),
      operation("ung_list_usb_device", Kind::async, sdk, params(placed(ung)), usb::ung_list_server_devices, kQuery),
      operation("ung_load_library", Kind::async, sdk, params(required<text>("libPath"), placed(ung)),
                usb::ung_open_library),
      operation("ung_remove_enum_usb", Kind::async, sdk, params(placed(ung)), usb::ung_remove_server_enum),
      operation("ung_remove_remote_enum_usb", Kind::async, sdk, params(placed(ung)), usb::ung_remove_client_enum),
      operation("ung_remove_share_device", Kind::async, sdk, params(index, placed(ung)), usb::ung_remove_client_device,
                kSdkCall),
      // Latches and logs the restart flag; no operation records.
      command("ung_require_restart", Kind::sync, params(context(), ung, host_telemetry()), usb::ung_require_restart),
      operation("ung_server_share_usb", Kind::async, sdk, params(dev_ptr, placed(ung)), usb::ung_share_server_device,
                kSdkCall),
      operation("ung_server_unshare_usb", Kind::async, sdk, params(dev_ptr, placed(ung)),
                usb::ung_unshare_server_device, kSdkCall),
      operation("ung_unload_library", Kind::async, sdk, params(placed(ung)), usb::ung_close_library),
      operation(
          "usb_pipe_request", Kind::async, in_lane(core::Lane::vh_pipe),
          params(required<text>("command"), state<usb::VhPipe>("pipe"), host_telemetry(), host_runtime(), called_at()),
          usb::usb_pipe_request),
  };
}

}  // namespace tarvelix::app
