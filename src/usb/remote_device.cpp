#include "usb/remote_device.h"

namespace tarvelix::usb {

void to_json(core::Json& json, const UngRemoteDevice& device) {
  json = core::Json::object();
  json["index"] = device.index;
  json["name"] = device.name;
  json["nickname"] = device.nickname;
  json["net"] = device.net;
  json["stateQueryOk"] = device.state_query_ok;
  json["state"] = device.state;
  json["host"] = device.host;
  json["sharedWith"] = device.shared_with;
  json["vid"] = device.vid;
  json["pid"] = device.pid;
  json["rev"] = device.rev;
}

void to_json(core::Json& json, const UngRemoteDeviceState& state) {
  json = core::Json::object();
  json["localQueryOk"] = state.local_query_ok;
  json["localState"] = state.local_state;
  json["localHost"] = state.local_host;
  json["serverQueryOk"] = state.server_query_ok;
  json["serverState"] = state.server_state;
  json["serverHost"] = state.server_host;
}

}  // namespace tarvelix::usb
