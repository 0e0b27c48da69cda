#pragma once
// A Plug and Play device as a Win32_PnPEntity result object gives it, read
// as the Windows VARIANT converters read it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/wmi.h"

namespace tarvelix::machine {

// Fields in the order of the query's properties and the JSON keys.
struct Win32_PnPEntity {
  std::vector<std::string> HardwareId;
  std::optional<std::string> Manufacturer;
  std::optional<std::string> Name;
  std::optional<std::string> ClassGuid;
  std::optional<std::string> Status;
  std::uint16_t ConfigManagerErrorCode = 0;
  std::optional<std::string> DeviceId;

  friend bool operator==(const Win32_PnPEntity&, const Win32_PnPEntity&) = default;
};

// Each field from the property of its name, without regard to case. None
// when the row cannot be read: HardwareId not a list of texts,
// ConfigManagerErrorCode not an integer from 0 to 65535, or another field
// neither a text nor null. An empty text reads as null.
std::optional<Win32_PnPEntity> read_pnp_entity(const platform::WmiRow& row);

void to_json(core::Json& json, const Win32_PnPEntity& entity);

}  // namespace tarvelix::machine
