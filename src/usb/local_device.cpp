#include "usb/local_device.h"

namespace tarvelix::usb {

void to_json(core::Json& json, const UngLocalDevice& device) {
  json = core::Json::object();
  json["ptr"] = device.ptr;
  json["name"] = device.name;
  json["nickname"] = device.nickname;
  json["net"] = device.net;
  json["status"] = device.status;
  json["vid"] = device.vid;
  json["pid"] = device.pid;
  json["rev"] = device.rev;
  json["serial"] = device.serial;
  json["class"] = device.device_class;
  json["children"] = device.children;
  json["shared"] = device.shared;
  json["sharedWith"] = device.shared_with;
}

}  // namespace tarvelix::usb
