/*
 * Turns the two remote-side records into JSON, each through its own compile-time table of keys and
 * members. The order of a table is the order of the keys, and a member left out of it would not
 * reach the page.
 */
#include "usb/remote_device.h"

#include "core/record_json.h"

namespace tarvelix::usb {

// stateQueryOk goes out beside state because 0 is also that member's default, so state alone does
// not tell whether the query succeeded.
constexpr auto ung_remote_device_fields =
    core::fields(core::field("index", &UngRemoteDevice::index), core::field("name", &UngRemoteDevice::name),
                 core::field("nickname", &UngRemoteDevice::nickname), core::field("net", &UngRemoteDevice::net),
                 core::field("stateQueryOk", &UngRemoteDevice::state_query_ok),
                 core::field("state", &UngRemoteDevice::state), core::field("host", &UngRemoteDevice::host),
                 core::field("sharedWith", &UngRemoteDevice::shared_with), core::field("vid", &UngRemoteDevice::vid),
                 core::field("pid", &UngRemoteDevice::pid), core::field("rev", &UngRemoteDevice::rev));

void to_json(core::Json& json, const UngRemoteDevice& device) {
  json = core::record_json(device, ung_remote_device_fields);
}

// Two groups of the same three values, the local view and the server's. A serverState of 0 means
// something only when serverQueryOk is true.
constexpr auto ung_remote_device_state_fields =
    core::fields(core::field("localQueryOk", &UngRemoteDeviceState::local_query_ok),
                 core::field("localState", &UngRemoteDeviceState::local_state),
                 core::field("localHost", &UngRemoteDeviceState::local_host),
                 core::field("serverQueryOk", &UngRemoteDeviceState::server_query_ok),
                 core::field("serverState", &UngRemoteDeviceState::server_state),
                 core::field("serverHost", &UngRemoteDeviceState::server_host));

void to_json(core::Json& json, const UngRemoteDeviceState& state) {
  json = core::record_json(state, ung_remote_device_state_fields);
}

}  // namespace tarvelix::usb
