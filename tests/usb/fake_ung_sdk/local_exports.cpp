// The fake's server side: one enumeration of the scripted hub tree, device
// values by key, and sharing. A device is found by its handle anywhere in
// the tree; the root hub is the enumeration handle itself. The gaps variant
// lacks ServerUsbDevIsShared and ServerUnshareUsbDev.

#include <string>

#include "fake_devices.h"
#include "fake_state.h"

using fake_ung::Json;
using tarvelix::usb::sdk::Bool;
using tarvelix::usb::sdk::Handle;
using tarvelix::usb::sdk::Variant;

namespace {

constexpr Handle kDefaultServerHandle = 4096;

Handle server_handle(const Json& model) { return model.value("serverHandle", kDefaultServerHandle); }

// Searches depth first, so of two devices with the same handle the one met first answers. The
// subscript on "children" adds a null member where a device has none, which is why the tree is
// taken as mutable; a null is no array and ends the descent.
Json* find_device(Json& devices, Handle handle) {
  if (!devices.is_array()) return nullptr;
  for (auto& device : devices) {
    if (device.value("handle", Handle{0}) == handle) return &device;
    if (auto* found = find_device(device["children"], handle)) return found;
  }
  return nullptr;
}

// The device `handle` of enumeration `server`, or null.
Json* device_of(Json& model, Handle server, Handle handle) {
  // Handle 0 is refused before the comparison, so a host without an enumeration gets no device
  // even if the script were to set "serverHandle" to 0.
  if (server == 0 || server != server_handle(model)) return nullptr;
  return find_device(model["local"], handle);
}

}  // namespace

extern "C" {

Bool ServerCreateEnumUsbDev(Handle* out) {
  // Entered before the model's lock is taken: a hanging call then holds up neither the other
  // exports nor the calls that script the model.
  if (!fake_ung::enter("ServerCreateEnumUsbDev")) return 0;
  return fake_ung::with_model([&](Json& model) {
    *out = server_handle(model);
    return Bool{1};
  });
}

Bool ServerGetUsbDevFromHub(Handle server, Handle hub, std::int32_t index, Handle* out) {
  // Noted ahead of enter, so the arguments of a call that hangs or is forced to answer false are
  // on record too.
  fake_ung::note_arguments("ServerGetUsbDevFromHub", "(" + std::to_string(server) + "," + std::to_string(hub) + "," +
                                                         std::to_string(index) + ")");
  if (!fake_ung::enter("ServerGetUsbDevFromHub")) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    if (server == 0 || server != server_handle(model)) return 0;
    Json* devices = &model["local"];
    // The enumeration's own handle means the top of the tree; another handle has to be found in
    // it, and its children are then the list to index.
    if (hub != server) {
      Json* parent = find_device(model["local"], hub);
      if (!parent) return 0;
      devices = &(*parent)["children"];
    }
    if (index < 0) return 0;
    // Negative indexes are gone by now, so the cast is exact. Running past the list normally
    // answers 0, which is how a caller walking the indexes learns that the hub has no more
    // devices.
    if (!devices->is_array() || static_cast<std::size_t>(index) >= devices->size()) {
      // An SDK that never runs out of devices on the root hub.
      const Json& endless = fake_ung::member(model, "localEveryIndex");
      // With "localEveryIndex" 50000 and an empty list, index 2 of the root hub gives handle
      // 50002. Such handles are not in the tree, so questions about them by handle answer false.
      if (hub != server || !endless.is_number()) return 0;
      *out = endless.get<Handle>() + static_cast<Handle>(index);
      return 1;
    }
    *out = (*devices)[index].value("handle", Handle{0});
    return 1;
  });
}

Bool ServerUsbDevIsHub(Handle server, Handle device) {
  if (!fake_ung::enter("ServerUsbDevIsHub")) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    Json* found = device_of(model, server, device);
    // An unknown device and a device that is no hub give the same 0.
    return found && found->value("hub", false) ? 1 : 0;
  });
}

Bool ServerGetUsbDevName(Handle server, Handle device, Variant* out) {
  if (!fake_ung::enter("ServerGetUsbDevName")) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    Json* found = device_of(model, server, device);
    return found ? fake_ung::write_value(fake_ung::member(*found, "name"), out) : 0;
  });
}

Bool ServerGetUsbDevValueByName(Handle server, Handle device, Variant* key, Variant* out) {
  const std::string name = fake_ung::key_text(key);
  // Describes `out` as the caller passed it, before anything is written, so a test can check that
  // it came in empty.
  fake_ung::note_arguments("ServerGetUsbDevValueByName", "(" + std::to_string(server) + "," + std::to_string(device) +
                                                             "," + fake_ung::describe(key) + "," +
                                                             fake_ung::describe(out) + ")");
  if (!fake_ung::enter("ServerGetUsbDevValueByName")) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    Json* found = device_of(model, server, device);
    // A missing "values" gives a null, whose member is null again, so write_value answers 0 and
    // leaves `out` alone without further checks here.
    return found ? fake_ung::write_value(fake_ung::member(fake_ung::member(*found, "values"), name), out) : 0;
  });
}

Bool ServerShareUsbDev(Handle server, Handle device, Variant* text3, Variant* text4, std::int32_t zero5, Variant* text6,
                       std::int32_t zero7, std::int32_t zero8) {
  fake_ung::note_arguments("ServerShareUsbDev", "(" + std::to_string(server) + "," + std::to_string(device) + "," +
                                                    fake_ung::describe(text3) + "," + fake_ung::describe(text4) + "," +
                                                    std::to_string(zero5) + "," + fake_ung::describe(text6) + "," +
                                                    std::to_string(zero7) + "," + std::to_string(zero8) + ")");
  if (!fake_ung::enter("ServerShareUsbDev")) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    // Sharing is kept in the script itself, so ServerUsbDevIsShared sees it until the device is
    // unshared or a new script is set. Sharing a device twice answers true both times.
    Json* found = device_of(model, server, device);
    if (!found) return 0;
    (*found)["shared"] = true;
    return 1;
  });
}

#ifndef FAKE_UNG_GAPS
Bool ServerUsbDevIsShared(Handle server, Handle device) {
  if (!fake_ung::enter("ServerUsbDevIsShared")) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    Json* found = device_of(model, server, device);
    return found && found->value("shared", false) ? 1 : 0;
  });
}

Bool ServerUnshareUsbDev(Handle server, Handle device) {
  fake_ung::note_arguments("ServerUnshareUsbDev", "(" + std::to_string(server) + "," + std::to_string(device) + ")");
  if (!fake_ung::enter("ServerUnshareUsbDev")) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    Json* found = device_of(model, server, device);
    // A device that is not shared answers 0, so of two unshare calls in a row the second is
    // refused.
    if (!found || !found->value("shared", false)) return 0;
    (*found)["shared"] = false;
    return 1;
  });
}
#endif
}
