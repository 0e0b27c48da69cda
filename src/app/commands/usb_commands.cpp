// USB device sharing: the USB Network Gate SDK calls (ung_) and the
// VirtualHere client pipe.

#include "app/command_declaration.h"

namespace tarvelix::app {
namespace {

using namespace arg;

// An SDK call that answers false has failed, although the page gets false.
constexpr telemetry::OperationTraits kSdkCall{.outcome = {.false_is_failure = true}};

}  // namespace

std::vector<Command> usb_commands() {
  const auto index = required<i32>("index");
  const auto dev_ptr = required<i64>("devPtr");
  return {
      operation("ung_add_share_device", Kind::Async, params(index), not_available, kSdkCall),
      operation("ung_connect_share_device", Kind::Async, params(index), not_available, kSdkCall),
      operation("ung_create_enum_usb", Kind::Async, params(), not_available, kSdkCall),
      operation("ung_create_remote_enum_usb", Kind::Async, params(required<text>("remoteIp"), required<u32>("timeoutMs")),
                not_available, kSdkCall),
      operation("ung_disconnect_share_device", Kind::Async, params(index), not_available, kSdkCall),
      operation("ung_get_remote_device_state", Kind::Async, params(index, required<boolean>("includeServer")),
                not_available, kQuery),
      operation("ung_list_remote_device", Kind::Async, params(), not_available, kQuery),
      operation("ung_list_usb_device", Kind::Async, params(), not_available, kQuery),
      operation("ung_load_library", Kind::Async, params(required<text>("libPath")), not_available),
      operation("ung_remove_enum_usb", Kind::Async, params(), not_available),
      operation("ung_remove_remote_enum_usb", Kind::Async, params(), not_available),
      operation("ung_remove_share_device", Kind::Async, params(index), not_available, kSdkCall),
      // Latches and logs the restart flag; no operation records.
      command("ung_require_restart", Kind::Sync, params(context()), not_available),
      operation("ung_server_share_usb", Kind::Async, params(dev_ptr), not_available, kSdkCall),
      operation("ung_server_unshare_usb", Kind::Async, params(dev_ptr), not_available, kSdkCall),
      operation("ung_unload_library", Kind::Async, params(), not_available),
      operation("usb_pipe_request", Kind::Async, params(required<text>("command")), not_available),
  };
}

}  // namespace tarvelix::app
