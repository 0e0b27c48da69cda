/*
 * Turns one device record into JSON through a compile-time table that pairs each key with a
 * member. A hub's children are records of the same type, so its subtree is part of its own record.
 */
#include "usb/local_device.h"

#include "core/record_json.h"

namespace tarvelix::usb {

// Keys are what the page reads and may differ from the member: device_class goes out as "class"
// and shared_with as "sharedWith".
constexpr auto ung_local_device_fields =
    core::fields(core::field("ptr", &UngLocalDevice::ptr), core::field("name", &UngLocalDevice::name),
                 core::field("nickname", &UngLocalDevice::nickname), core::field("net", &UngLocalDevice::net),
                 core::field("status", &UngLocalDevice::status), core::field("vid", &UngLocalDevice::vid),
                 core::field("pid", &UngLocalDevice::pid), core::field("rev", &UngLocalDevice::rev),
                 core::field("serial", &UngLocalDevice::serial), core::field("class", &UngLocalDevice::device_class),
                 core::field("children", &UngLocalDevice::children), core::field("shared", &UngLocalDevice::shared),
                 core::field("sharedWith", &UngLocalDevice::shared_with));

void to_json(core::Json& json, const UngLocalDevice& device) {
  json = core::record_json(device, ung_local_device_fields);
}

}  // namespace tarvelix::usb
