/*
 * Shares and unshares a device by the same steps: a start diagnostic, the SDK lock, one timed call
 * with the held server handle, and a result diagnostic. Neither operation changes UngState. A
 * false answer is a value; only a failed lookup is an error.
 */
#include "usb/local_sharing.h"

#include "usb/device_values.h"
#include "usb/ung_diagnostics.h"

namespace tarvelix::usb {
namespace {

// The diagnostic after the SDK call of a share or unshare.
void write_sharing_result(int number, std::string_view export_name, const TimedResult& called, sdk::Handle server,
                          std::int64_t dev_ptr) {
  write_ung_diagnostic(number,
                       "UNG SDK " + std::string(export_name) + " result=" + std::string(result_text(called.result)) +
                           " serverHandle=" + std::to_string(server) + " deviceHandle=" + std::to_string(dev_ptr) +
                           " elapsedMs=" + std::to_string(called.elapsed_ms));
}

}  // namespace

std::expected<bool, std::string> ung_share_server_device(UngState& state, std::int64_t dev_ptr) {
  // Written before the lock is taken, so a call that has to wait for the lock, or that does not
  // come back from the SDK, still leaves its start in the diagnostics.
  write_ung_diagnostic(9, "UNG ServerShareUsb start " + std::to_string(dev_ptr));
  auto sdk = state.lock_sdk();
  if (!sdk->library) return false;
  // The SDK's optional texts and flags, always empty and 0.
  auto text3 = ScopedVariant::text(""), text4 = ScopedVariant::text(""), text6 = ScopedVariant::text("");
  // The variants own the texts that get() points to and stay alive until the function returns.
  auto called = timed_call_export(*sdk->library, *state.clock, sdk::kServerShareUsbDev, sdk->server_handle,
                                  static_cast<sdk::Handle>(dev_ptr), text3.get(), text4.get(), 0, text6.get(), 0, 0);
  // Without the export there is no result line, only the start line.
  if (!called) return std::unexpected(std::move(called.error()));
  write_sharing_result(10, sdk::kServerShareUsbDev.name, *called, sdk->server_handle, dev_ptr);
  return called->result;
}

std::expected<bool, std::string> ung_unshare_server_device(UngState& state, std::int64_t dev_ptr) {
  write_ung_diagnostic(11, "UNG ServerStopShareUsb start " + std::to_string(dev_ptr));
  auto sdk = state.lock_sdk();
  if (!sdk->library) return false;
  // Taking the offer back needs the two handles only, none of the texts or flags that sharing
  // passes.
  auto called = timed_call_export(*sdk->library, *state.clock, sdk::kServerUnshareUsbDev, sdk->server_handle,
                                  static_cast<sdk::Handle>(dev_ptr));
  if (!called) return std::unexpected(std::move(called.error()));
  write_sharing_result(12, sdk::kServerUnshareUsbDev.name, *called, sdk->server_handle, dev_ptr);
  return called->result;
}

}  // namespace tarvelix::usb
