/*
 * Turns one WMI row into a device record, and that record into JSON. Three small readers each
 * convert one property and answer nullopt when it cannot be read; read_pnp_entity runs them on all
 * seven properties and gives a record only if none failed. The JSON side walks a table pairing
 * each key with its member.
 */
#include "machine/pnp_entity.h"

#include <limits>
#include <utility>

#include "core/record_json.h"
#include "platform/windows/wmi_fields.h"

namespace tarvelix::machine {
namespace {

using platform::WmiRow;

// The outer none: not readable; the inner: null or empty.
std::optional<std::optional<std::string>> optional_text(const WmiRow& row, std::string_view name) {
  auto text = platform::optional_text_field(row, name);
  if (!text) return std::nullopt;
  // An empty text becomes a present outer optional with nothing inside, so it counts as read and
  // ends up the same as null.
  if (*text && (*text)->empty()) return std::optional<std::string>();
  // Takes off the outer layer only: a null property still comes back as a successful read.
  return *std::move(text);
}

std::optional<std::vector<std::string>> text_list(const WmiRow& row, std::string_view name) {
  auto texts = platform::text_list_field(row, name);
  if (!texts) return std::nullopt;
  return *std::move(texts);
}

std::optional<std::uint16_t> unsigned_16(const WmiRow& row, std::string_view name) {
  // The range check makes the cast below lossless: 65535 passes, 65536 gives nullopt instead of
  // wrapping to 0.
  const auto number = platform::integer_field(row, name, 0, std::numeric_limits<std::uint16_t>::max());
  if (!number) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

}  // namespace

std::optional<Win32_PnPEntity> read_pnp_entity(const WmiRow& row) {
  auto hardware_id = text_list(row, "HardwareId");
  auto manufacturer = optional_text(row, "Manufacturer");
  auto name = optional_text(row, "Name");
  auto class_guid = optional_text(row, "ClassGuid");
  auto status = optional_text(row, "Status");
  const auto error_code = unsigned_16(row, "ConfigManagerErrorCode");
  auto device_id = optional_text(row, "DeviceId");
  // These tests look at the outer optionals, so a null Name is accepted and only an unreadable one
  // rejects the row.
  if (!hardware_id || !manufacturer || !name || !class_guid || !status || !error_code || !device_id) {
    return std::nullopt;
  }
  return Win32_PnPEntity{*std::move(hardware_id), *std::move(manufacturer), *std::move(name),
                         *std::move(class_guid),  *std::move(status),       *error_code,
                         *std::move(device_id)};
}

constexpr auto pnp_entity_fields = core::fields(
    core::field("HardwareId", &Win32_PnPEntity::HardwareId),
    core::field("Manufacturer", &Win32_PnPEntity::Manufacturer), core::field("Name", &Win32_PnPEntity::Name),
    core::field("ClassGuid", &Win32_PnPEntity::ClassGuid), core::field("Status", &Win32_PnPEntity::Status),
    core::field("ConfigManagerErrorCode", &Win32_PnPEntity::ConfigManagerErrorCode),
    core::field("DeviceId", &Win32_PnPEntity::DeviceId));

void to_json(core::Json& json, const Win32_PnPEntity& entity) { json = core::record_json(entity, pnp_entity_fields); }

}  // namespace tarvelix::machine
