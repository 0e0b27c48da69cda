#pragma once
// The commands query_device_info_by_id and query_device_info_by_name: the
// Plug and Play devices whose instance id contains a text, or whose name
// equals one, as Win32_PnPEntity rows in WMI's order. Each call queries WMI
// on a thread of its own named after the command; nothing is kept.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "machine/pnp_entity.h"
#include "platform/wmi.h"

namespace tarvelix::machine {

// "SELECT HardwareId,...,DeviceId FROM Win32_PnPEntity WHERE <property><op>"<value>"",
// the value with backslashes doubled and double quotes escaped; LIKE
// wildcards in it keep their meaning.
std::string pnp_entity_query(std::string_view property, std::string_view op, std::string_view value);

// Blocking. Every failure, of WMI or of one row, is the one text
// "query wmi usb device info error" (no partial answer).
std::expected<std::vector<Win32_PnPEntity>, std::string> find_pnp_entities_by_device_id(platform::Wmi& wmi,
                                                                                        std::string_view device_id);
std::expected<std::vector<Win32_PnPEntity>, std::string> find_pnp_entities_by_name(platform::Wmi& wmi,
                                                                                   std::string_view name);

}  // namespace tarvelix::machine
