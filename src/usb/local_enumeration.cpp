/*
 * Opens, walks and closes the enumeration behind server_handle. Each operation takes the SDK lock
 * first and keeps it to its end, so the handle and the library cannot change during a walk.
 * walk_server_hub and read_server_device call each other, one level deeper per hub, and share one
 * HubWalk. A failed lookup or a crossed bound travels up through every level as the error, and the
 * records read so far are dropped.
 */
#include "usb/local_enumeration.h"

#include <unordered_set>

#include "usb/device_values.h"
#include "usb/listing_bounds.h"
#include "usb/ung_diagnostics.h"

namespace tarvelix::usb {
namespace {

using platform::DynamicLibrary;
using sdk::Handle;

// A text value; what the SDK wrote counts even when it answered false.
std::expected<std::string, std::string> read_server_device_text(const DynamicLibrary& library, Handle server,
                                                                Handle device, std::string_view key) {
  ScopedVariant out;
  auto called = read_named_value(library, sdk::kServerGetUsbDevValueByName, server, device, key, out);
  if (!called) return std::unexpected(std::move(called.error()));
  return read_text(out.value());
}

// The error means only that the export could not be looked up. An SDK answer of false gives 0
// instead, so a device without a VID, for example, does not end the listing.
std::expected<std::uint16_t, std::string> read_server_device_u16(const DynamicLibrary& library, Handle server,
                                                                 Handle device, std::string_view key) {
  ScopedVariant out;
  auto called = read_named_value(library, sdk::kServerGetUsbDevValueByName, server, device, key, out);
  if (!called) return std::unexpected(std::move(called.error()));
  return *called ? read_ui2(out.value(), 0) : std::uint16_t{0};
}

// -1 stands for no status and is also the record's default, so 0 remains a status the SDK really
// reported.
std::expected<std::int32_t, std::string> read_server_device_status(const DynamicLibrary& library, Handle server,
                                                                   Handle device) {
  ScopedVariant out;
  auto called = read_named_value(library, sdk::kServerGetUsbDevValueByName, server, device, "STATUS", out);
  if (!called) return std::unexpected(std::move(called.error()));
  return *called ? read_i4(out.value(), -1) : -1;
}

// The name has an export of its own and needs no key. As with the keyed texts, the SDK's BOOL is
// not looked at, only what it wrote.
std::expected<std::string, std::string> read_server_device_name(const DynamicLibrary& library, Handle server,
                                                                Handle device) {
  ScopedVariant out;
  auto called = call_export(library, sdk::kServerGetUsbDevName, server, device, out.get());
  if (!called) return std::unexpected(std::move(called.error()));
  return read_text(out.value());
}

// One listing: what it has met so far, and whether its command still waits.
struct HubWalk {
  const DynamicLibrary& library;
  Handle server;
  const UngRunner& runner;
  // Spans the whole walk, not one hub, so a device listed again under another hub is found too.
  std::unordered_set<Handle> seen{};
};

// Declared ahead because reading a hub's record needs the walk, and the walk reads records.
std::expected<std::vector<UngLocalDevice>, std::string> walk_server_hub(HubWalk& walk, Handle hub, std::size_t depth);

// Everything about one device in the SDK's read order; a hub's subtree is
// read between its serial number and its sharing partner.
std::expected<UngLocalDevice, std::string> read_server_device(HubWalk& walk, Handle device, bool is_hub,
                                                              std::size_t depth) {
  const DynamicLibrary& library = walk.library;
  const Handle server = walk.server;
  UngLocalDevice record;
  std::string failure;
  // The && chain fixes the read order and stops at the first failed lookup, whose text is then in
  // failure. For a hub the net parameters and the shared flag are not asked, so both keep their
  // defaults.
  const bool read =
      take(read_server_device_name(library, server, device), record.name, failure) &&
      take(read_server_device_text(library, server, device, "USBCLASS"), record.device_class, failure) &&
      take(read_server_device_text(library, server, device, "NICK"), record.nickname, failure) &&
      take(read_server_device_status(library, server, device), record.status, failure) &&
      take(read_server_device_u16(library, server, device, "PID"), record.pid, failure) &&
      take(read_server_device_u16(library, server, device, "VID"), record.vid, failure) &&
      take(read_server_device_u16(library, server, device, "REV"), record.rev, failure) &&
      take(read_server_device_text(library, server, device, "SERIAL"), record.serial, failure) &&
      (is_hub ? take(walk_server_hub(walk, device, depth + 1), record.children, failure)
              : take(read_server_device_text(library, server, device, "NETPARAM"), record.net, failure) &&
                    take(call_export(library, sdk::kServerUsbDevIsShared, server, device), record.shared, failure)) &&
      take(read_server_device_text(library, server, device, "SHARED_WITH"), record.shared_with, failure);
  if (!read) return std::unexpected(std::move(failure));
  // The page sends this number back as devPtr, and sharing casts it to a Handle again.
  record.ptr = static_cast<std::int64_t>(device);
  return record;
}

// The devices on `hub` in index order, until the SDK has none at an index.
std::expected<std::vector<UngLocalDevice>, std::string> walk_server_hub(HubWalk& walk, Handle hub, std::size_t depth) {
  // The root is walked at depth 0 and a hub on it at depth 1, so depth 16 is still read and 17
  // fails, before the SDK is asked about that hub.
  if (depth > kMaxHubDepth) {
    return std::unexpected("USB device tree nests hubs deeper than " + std::to_string(kMaxHubDepth) + " levels");
  }
  // Both exports are resolved once per hub, ahead of the loop, so a library that lacks one fails
  // even when the hub is empty.
  auto device_at = resolve_export(walk.library, sdk::kServerGetUsbDevFromHub);
  if (!device_at) return std::unexpected(std::move(device_at.error()));
  auto is_hub = resolve_export(walk.library, sdk::kServerUsbDevIsHub);
  if (!is_hub) return std::unexpected(std::move(is_hub.error()));
  std::vector<UngLocalDevice> devices;
  for (std::uint32_t index = 0;; ++index) {
    // Asked again before each index on every level, so a walk deep in the tree stops at its next
    // device, and the error ends the outer loops as well.
    if (walk.runner.restart_required()) return std::unexpected(std::string(kRestartRequired));
    Handle device = 0;
    // False is the normal end of a hub, not a failure. A hub with nothing at index 0 gives an
    // empty list.
    if ((*device_at)(walk.server, hub, static_cast<std::int32_t>(index), &device) == 0) return devices;
    // Entered before its subtree is read, so a hub that lists itself or one of its ancestors is
    // caught at the first repeat rather than at the depth limit.
    if (!walk.seen.insert(device).second) {
      return std::unexpected("USB device tree lists device " + std::to_string(device) + " twice");
    }
    // The root hub is in the set too.
    if (walk.seen.size() > kMaxListedDevices + 1) {
      // With 4096 devices and the root the set holds 4097 and passes; one device more makes 4098
      // and fails.
      return std::unexpected("USB device tree lists more than " + std::to_string(kMaxListedDevices) + " devices");
    }
    // The record keeps this hub's depth; only a nested walk adds one.
    auto record = read_server_device(walk, device, (*is_hub)(walk.server, device) != 0, depth);
    if (!record) return std::unexpected(std::move(record.error()));
    devices.push_back(std::move(*record));
  }
}

}  // namespace

// The held handle is checked before the library, so an enumeration already open answers true in
// either case. This keeps a second create from overwriting a handle that still has to be removed.
std::expected<bool, std::string> ung_create_server_enum(UngState& state) {
  auto sdk = state.lock_sdk();
  if (sdk->server_handle != 0) {
    write_ung_diagnostic(5, "UNG Invoke Create Usb Server skipped existing " + std::to_string(sdk->server_handle));
    return true;
  }
  if (!sdk->library) return false;
  Handle created = 0;
  auto called = timed_call_export(*sdk->library, *state.clock, sdk::kServerCreateEnumUsbDev, &created);
  if (!called) return std::unexpected(std::move(called.error()));
  write_ung_diagnostic(6, "UNG SDK ServerCreateEnumUsbDev result=" + std::string(result_text(called->result)) +
                              " serverHandle=" + std::to_string(created) +
                              " elapsedMs=" + std::to_string(called->elapsed_ms));
  // A refusal stores 0 whatever was written to created, so the next create asks the SDK again
  // instead of reporting an enumeration as held.
  sdk->server_handle = called->result ? created : 0;
  return called->result;
}

std::expected<void, std::string> ung_remove_server_enum(UngState& state) {
  auto sdk = state.lock_sdk();
  if (sdk->server_handle == 0) {
    write_ung_diagnostic(7, "UNG Invoke Remove Usb Server skipped empty");
    return {};
  }
  // Without a library there is nothing to call, and the handle is dropped all the same.
  if (sdk->library) {
    auto called = timed_call_export(*sdk->library, *state.clock, sdk::kServerRemoveEnumUsbDev, sdk->server_handle);
    if (!called) return std::unexpected(std::move(called.error()));
    write_ung_diagnostic(8, "UNG SDK ServerRemoveEnumUsbDev result=" + std::string(result_text(called->result)) +
                                " serverHandle=" + std::to_string(sdk->server_handle) +
                                " elapsedMs=" + std::to_string(called->elapsed_ms));
  }
  // Gone for the host even when the SDK refused: the next create starts afresh.
  sdk->server_handle = 0;
  return {};
}

std::expected<std::vector<UngLocalDevice>, std::string> ung_list_server_devices(UngState& state) {
  auto sdk = state.lock_sdk();
  // No library is an empty list for the page, not an error.
  if (!sdk->library) return std::vector<UngLocalDevice>{};
  // The enumeration handle is also the root hub; 0 is passed on as it is.
  HubWalk walk{
      .library = *sdk->library, .server = sdk->server_handle, .runner = state.runner, .seen = {sdk->server_handle}};
  return walk_server_hub(walk, sdk->server_handle, 0);
}

}  // namespace tarvelix::usb
