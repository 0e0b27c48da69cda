/*
 * Lists the devices seeded as present and applies the seeded failures to that list.
 */
#include "platform/standin/network_class_table.h"

namespace tarvelix::platform::standin {

std::expected<NetworkClassDeviceList, WindowsError> NetworkClassTable::present_devices() const {
  if (class_list_failure) return std::unexpected(*class_list_failure);
  NetworkClassDeviceList list;
  for (const auto& entry : devices) {
    if (entry.present) list.devices.push_back(entry.device);
  }
  // The index counts present devices: of 3, index 1 keeps one, index 3 keeps all and still sets
  // the end code, and index 4 is never reached.
  if (enumeration_failure && enumeration_failure->index <= list.devices.size()) {
    list.devices.resize(enumeration_failure->index);
    list.end = enumeration_failure->code;
  }
  return list;
}

}  // namespace tarvelix::platform::standin
