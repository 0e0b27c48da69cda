/*
 * Opens, lists and closes the enumeration of the devices one server offers, kept as remote_handle
 * under the SDK lock. A listing has no count to go by: it probes indexes from 0 upward with
 * device_present and stops at the first that is empty. For each device read_remote_device asks the
 * state first, because the state decides through which export DeviceValues reads the rest. A
 * failed lookup ends the whole listing, while an SDK answer of false only leaves a value empty or
 * 0.
 */
#include "usb/remote_enumeration.h"

#include "telemetry/query_observations.h"
#include "usb/device_values.h"
#include "usb/listing_bounds.h"
#include "usb/remote_state.h"
#include "usb/ung_diagnostics.h"

namespace tarvelix::usb {
namespace {

using platform::DynamicLibrary;
using sdk::Handle;

// A device in this state is attached here, and its values come through the
// connected-device reader.
constexpr std::int32_t kConnectedState = 2;

// Values of a device by key, through the export for its state. The listed
// device's values tolerate what the connected one's do not, and tell about
// a number of the wrong kind.
struct DeviceValues {
  const DynamicLibrary& library;
  Handle remote;
  std::int32_t index;
  // Set once from the state read at the start of the record, so all its keyed values come through
  // the same export even if the device connects meanwhile.
  bool connected;

  // On an SDK answer of false a connected device gives an empty text without a look at out, while
  // a listed one gives whatever was written there.
  std::expected<std::string, std::string> text(std::string_view key) const {
    ScopedVariant out;
    auto called = read(key, out);
    if (!called) return std::unexpected(std::move(called.error()));
    // A listed device's text counts even when the SDK answered false.
    if (connected && !*called) return std::string();
    return read_text(out.value());
  }

  // False is 0 for both kinds of device. A value that is not VT_UI2 is also noted in the
  // diagnostics, but for a listed device only.
  std::expected<std::uint16_t, std::string> u16(std::string_view key) const {
    ScopedVariant out;
    auto called = read(key, out);
    if (!called) return std::unexpected(std::move(called.error()));
    if (!*called) return std::uint16_t{0};
    if (out.value().vt != sdk::kVtUi2 && !connected) {
      write_ung_diagnostic(
          16, "get_remote_device_uint_value " + std::string(key) + " error " + describe_variant(out.value()));
    }
    return read_ui2(out.value(), 0);
  }

  // Both exports take the same arguments, so one expression can choose between them and the
  // callers need not know which was used.
  std::expected<bool, std::string> read(std::string_view key, ScopedVariant& out) const {
    return read_named_value(library,
                            connected ? sdk::kClientGetConnectedDevValueByName : sdk::kClientGetRemoteDevValueByName,
                            remote, index, key, out);
  }
};

// Whether a device stands at `index`: a non-negative STATUS of the right kind.
std::expected<bool, std::string> device_present(const DynamicLibrary& library, Handle remote, std::int32_t index) {
  ScopedVariant out;
  auto called = read_named_value(library, sdk::kClientGetRemoteDevValueByName, remote, index, "STATUS", out);
  if (!called) return std::unexpected(std::move(called.error()));
  // A refused STATUS counts as no device here, and so ends the listing without an error.
  if (!*called) return false;
  // The kind is checked before i4 is read, since the number means something only under VT_I4.
  if (out.value().vt != sdk::kVtI4) {
    write_ung_diagnostic(15, "get_remote_device_int_value STATUS error " + describe_variant(out.value()));
    return false;
  }
  // A STATUS of 0 is a device; -1 is none.
  return out.value().value.i4 >= 0;
}

// The settings come through an export without a key, the same one whether or not the device is
// connected. False gives an empty text.
std::expected<std::string, std::string> read_net_settings(const DynamicLibrary& library, Handle remote,
                                                          std::int32_t index) {
  ScopedVariant out;
  auto called = call_export(library, sdk::kClientGetRemoteDevNetSettings, remote, index, out.get());
  if (!called) return std::unexpected(std::move(called.error()));
  return *called ? read_text(out.value()) : std::string();
}

std::expected<UngRemoteDevice, std::string> read_remote_device(const DynamicLibrary& library, Handle remote,
                                                               std::int32_t index) {
  UngRemoteDevice record;
  record.index = index;
  // Has to come before the other values: values below is built from this state.
  auto state = read_client_device_state(library, remote, index);
  if (!state) return std::unexpected(std::move(state.error()));
  record.state_query_ok = state->query_ok;
  record.state = state->state;
  record.host = std::move(state->host);
  std::string failure;
  // State 2 picks the connected-device export; 1 or 3, for example, picks the one for listed
  // devices.
  const DeviceValues values{library, remote, index, record.state == kConnectedState};
  const bool read = take(read_net_settings(library, remote, index), record.net, failure) &&
                    take(values.u16("PID"), record.pid, failure) && take(values.u16("VID"), record.vid, failure) &&
                    take(values.u16("REV"), record.rev, failure) && take(values.text("NAME"), record.name, failure) &&
                    take(values.text("NICK"), record.nickname, failure) &&
                    take(values.text("SHARED_WITH"), record.shared_with, failure);
  if (!read) return std::unexpected(std::move(failure));
  return record;
}

}  // namespace

std::expected<bool, std::string> ung_create_client_enum(UngState& state, std::string_view remote_ip,
                                                        std::uint32_t timeout_ms) {
  auto sdk = state.lock_sdk();
  if (!sdk->library) {
    // A handle from an earlier enumeration is forgotten, so that a false answer always leaves none
    // held.
    sdk->remote_handle = 0;
    return false;
  }
  auto address = ScopedVariant::text(remote_ip);
  Handle created = 0;
  // The lock stays held while the SDK works within timeout_ms, so other operations that need the
  // lock wait as long. A longer timeout therefore delays more than this command.
  auto called = timed_call_export(*sdk->library, *state.clock, sdk::kClientEnumAvailRemoteDevOnServerTimeout,
                                  address.get(), &created, timeout_ms);
  if (!called) return std::unexpected(std::move(called.error()));
  write_ung_diagnostic(
      13, "UNG SDK ClientEnumAvailRemoteDevOnServerTimeout result=" + std::string(result_text(called->result)) +
              " remoteIp=" + std::string(remote_ip) + " timeoutMs=" + std::to_string(timeout_ms) +
              " remoteHandle=" + std::to_string(created) + " elapsedMs=" + std::to_string(called->elapsed_ms));
  // A handle held before is replaced, not removed: the page decides.
  sdk->remote_handle = called->result ? created : 0;
  return called->result;
}

std::expected<void, std::string> ung_remove_client_enum(UngState& state) {
  auto sdk = state.lock_sdk();
  if (sdk->library) {
    // Looked up also with no handle held, so a library without it fails here.
    if (sdk->remote_handle == 0) {
      // Only resolved, not called: the SDK is not asked to remove a handle of 0.
      if (auto remove = resolve_export(*sdk->library, sdk::kClientRemoveEnumOfRemoteDev); !remove) {
        return std::unexpected(std::move(remove.error()));
      }
    } else {
      auto called =
          timed_call_export(*sdk->library, *state.clock, sdk::kClientRemoveEnumOfRemoteDev, sdk->remote_handle);
      if (!called) return std::unexpected(std::move(called.error()));
      write_ung_diagnostic(14,
                           "UNG SDK ClientRemoveEnumOfRemoteDev result=" + std::string(result_text(called->result)) +
                               " remoteHandle=" + std::to_string(sdk->remote_handle) +
                               " elapsedMs=" + std::to_string(called->elapsed_ms));
    }
  }
  // Reached whether the SDK answered true or false, and also without a library, so the next
  // listing does not use a removed handle.
  sdk->remote_handle = 0;
  return {};
}

std::expected<std::vector<UngRemoteDevice>, std::string> ung_list_client_devices(UngState& state) {
  auto sdk = state.lock_sdk();
  // The lock is held for the whole listing, so this copy stays equal to the stored handle.
  const Handle remote = sdk->remote_handle;
  std::vector<UngRemoteDevice> devices;
  if (sdk->library) {
    for (std::uint32_t index = 0;; ++index) {
      // Checked before each index, so a listing whose command has already been answered stops
      // after the device it is reading.
      if (state.runner.restart_required()) return std::unexpected(std::string(kRestartRequired));
      // The limit of 4096 ends the loop long before the index could leave the signed range.
      const auto at = static_cast<std::int32_t>(index);
      auto present = device_present(*sdk->library, remote, at);
      if (!present) return std::unexpected(std::move(present.error()));
      // The first empty index ends the list: with devices at 0, 1 and 3, only 0 and 1 are
      // returned.
      if (!*present) break;
      // Tested after the probe, so exactly 4096 devices, at 0 to 4095, pass, and only one found at
      // index 4096 fails.
      if (index == kMaxListedDevices) {
        return std::unexpected("remote USB device list holds more than " + std::to_string(kMaxListedDevices) +
                               " devices");
      }
      auto device = read_remote_device(*sdk->library, remote, at);
      if (!device) return std::unexpected(std::move(device.error()));
      devices.push_back(std::move(*device));
    }
  }
  // Reached by complete listings only, since the failures return earlier. Without a library the
  // count is 0.
  telemetry::observe_query("native.ung.diagnostic.18", logstore::RecordJson{{"deviceCount", devices.size()}});
  return devices;
}

}  // namespace tarvelix::usb
