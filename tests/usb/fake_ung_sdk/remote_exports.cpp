// The fake's client side: enumerations of the scripted servers by address,
// their devices by index, and attachment. Connecting puts a device in
// state 2 (connected), disconnecting back in 0. The gaps variant lacks
// ClientGetConnectedDevValueByName, ClientGetStateSharedDevice and
// ClientStopRemoteDev.

#include <string>

#include "fake_devices.h"
#include "fake_state.h"

using fake_ung::Json;
using tarvelix::usb::sdk::Bool;
using tarvelix::usb::sdk::Handle;
using tarvelix::usb::sdk::Variant;

namespace {

// Leaves the parenthesis open, so that each caller can add its further arguments and close it.
std::string index_arguments(Handle remote, std::int32_t index) {
  return "(" + std::to_string(remote) + "," + std::to_string(index);
}

// The device at `index` of the server whose enumeration is `remote`, or null.
Json* device_at(Json& model, Handle remote, std::int32_t index) {
  // Handle 0 is refused up front, because a server scripted without a handle reads as 0 below and
  // would otherwise match.
  if (remote == 0 || index < 0 || !model["servers"].is_object()) return nullptr;
  for (auto& [address, server] : model["servers"].items()) {
    if (server.value("handle", Handle{0}) != remote) continue;
    Json& devices = server["devices"];
    // Inside the list each index has its own device. Past it, "everyIndex" is one object for all
    // those indexes, so a state set through one of them shows at the others too.
    if (devices.is_array() && static_cast<std::size_t>(index) < devices.size()) return &devices[index];
    // A server that has a device at every index past its list.
    return server.contains("everyIndex") ? &server["everyIndex"] : nullptr;
  }
  return nullptr;
}

Bool value_by_name(std::string_view export_name, std::string_view table, Handle remote, std::int32_t index,
                   Variant* key, Variant* out) {
  const std::string name = fake_ung::key_text(key);
  // Taken before enter and before any write, so the record shows the caller's own `out`, even for
  // a call that hangs or is refused.
  fake_ung::note_arguments(export_name, index_arguments(remote, index) + "," + fake_ung::describe(key) + "," +
                                            fake_ung::describe(out) + ")");
  if (!fake_ung::enter(export_name)) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    Json* device = device_at(model, remote, index);
    if (!device) return 0;
    // STATUS comes from the device's own "status" whichever table is asked, and a device without
    // one reports the number 0 instead of failing.
    if (name == "STATUS") {
      const Json& status = fake_ung::member(*device, "status");
      return fake_ung::write_value(status.is_null() ? Json{{"i4", 0}} : status, out);
    }
    return fake_ung::write_value(fake_ung::member(fake_ung::member(*device, table), name), out);
  });
}

// A state query: the scripted state number, host and answer.
Bool device_state(std::string_view export_name, std::string_view state_key, std::string_view ok_key,
                  std::string_view host_key, Handle remote, std::int32_t index, std::int32_t* state, Variant* host) {
  // Reads *state as it comes in, so the caller has to pass a valid, initialised number even though
  // the call may overwrite it.
  fake_ung::note_arguments(export_name, index_arguments(remote, index) + "," + std::to_string(*state) + "," +
                                            fake_ung::describe(host) + ")");
  if (!fake_ung::enter(export_name)) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    Json* device = device_at(model, remote, index);
    if (!device) return 0;
    // Without a scripted number the caller's value stays as it was.
    if (const Json& scripted = fake_ung::member(*device, state_key); scripted.is_number()) {
      *state = scripted.get<std::int32_t>();
    }
    // The result is dropped on purpose of the script: the answer depends on `ok_key` alone, so a
    // false answer can come with state and host written, and a true one without a host.
    fake_ung::write_value(fake_ung::member(*device, host_key), host);
    return device->value(std::string(ok_key), true) ? 1 : 0;
  });
}

// An attachment call: true for a device of the enumeration, after `change`.
template <class Change>
Bool attach(std::string_view export_name, Handle remote, std::int32_t index, const std::string& more, Change change) {
  // `more` starts with its own comma when it is not empty, giving texts such as
  // "(7,0,1,bstr:null)".
  fake_ung::note_arguments(export_name, index_arguments(remote, index) + more + ")");
  if (!fake_ung::enter(export_name)) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    Json* device = device_at(model, remote, index);
    if (!device) return 0;
    // Runs under the model's lock, so `change` may edit the device but must not go back through
    // with_model or note_arguments.
    change(*device);
    return 1;
  });
}

}  // namespace

extern "C" {

Bool ClientEnumAvailRemoteDevOnServerTimeout(Variant* remote_ip, Handle* out, std::uint32_t timeout_ms) {
  const std::string address = fake_ung::key_text(remote_ip);
  // The value already in *out is part of the record, so it must be initialised by the caller.
  fake_ung::note_arguments(
      "ClientEnumAvailRemoteDevOnServerTimeout",
      "(" + fake_ung::describe(remote_ip) + "," + std::to_string(*out) + "," + std::to_string(timeout_ms) + ")");
  if (!fake_ung::enter("ClientEnumAvailRemoteDevOnServerTimeout")) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    const Json& server = fake_ung::member(fake_ung::member(model, "servers"), address);
    // Only an unknown address is refused. A server listed without a handle answers true with
    // handle 0, and device_at then finds nothing for it.
    if (server.is_null()) return 0;
    *out = server.value("handle", Handle{0});
    return 1;
  });
}

Bool ClientGetRemoteDevValueByName(Handle remote, std::int32_t index, Variant* key, Variant* out) {
  return value_by_name("ClientGetRemoteDevValueByName", "values", remote, index, key, out);
}

Bool ClientGetRemoteDevNetSettings(Handle remote, std::int32_t index, Variant* out) {
  // Records no arguments, so this export shows up in the call count and log but has an empty
  // argument history.
  if (!fake_ung::enter("ClientGetRemoteDevNetSettings")) return 0;
  return fake_ung::with_model([&](Json& model) -> Bool {
    Json* device = device_at(model, remote, index);
    return device ? fake_ung::write_value(fake_ung::member(*device, "net"), out) : 0;
  });
}

Bool ClientGetStateRemoteDev(Handle remote, std::int32_t index, std::int32_t* state, Variant* host) {
  return device_state("ClientGetStateRemoteDev", "state", "stateOk", "host", remote, index, state, host);
}

Bool ClientAddRemoteDev(Handle remote, std::int32_t index) {
  // Adding changes nothing in the model; the call only checks that the server has a device at that
  // index. Removing works the same way.
  return attach("ClientAddRemoteDev", remote, index, "", [](Json&) {});
}

Bool ClientRemoveRemoteDev(Handle remote, std::int32_t index) {
  return attach("ClientRemoveRemoteDev", remote, index, "", [](Json&) {});
}

Bool ClientStartRemoteDev(Handle remote, std::int32_t index, std::int32_t reconnect, Variant* password) {
  // The reconnect flag and the password are only recorded and do not affect the answer. The 2
  // replaces any scripted "state", so ClientGetStateRemoteDev reports it from the next call on.
  return attach("ClientStartRemoteDev", remote, index,
                "," + std::to_string(reconnect) + "," + fake_ung::describe(password),
                [](Json& device) { device["state"] = 2; });
}

#ifndef FAKE_UNG_GAPS
Bool ClientGetConnectedDevValueByName(Handle remote, std::int32_t index, Variant* key, Variant* out) {
  return value_by_name("ClientGetConnectedDevValueByName", "connected", remote, index, key, out);
}

Bool ClientGetStateSharedDevice(Handle remote, std::int32_t index, std::int32_t* state, Variant* host) {
  // Reads "serverState", a member apart from "state", so starting or stopping a device does not
  // move what this query reports.
  return device_state("ClientGetStateSharedDevice", "serverState", "serverOk", "serverHost", remote, index, state,
                      host);
}

Bool ClientStopRemoteDev(Handle remote, std::int32_t index) {
  // Needs no earlier connection: stopping a device already in state 0 answers true as well.
  return attach("ClientStopRemoteDev", remote, index, "", [](Json& device) { device["state"] = 0; });
}
#endif
}
