/*
 * Turns the JSON arguments of the administration commands into typed records, or into a decode
 * error that tells what was expected. Plain records go through a RecordDecoder that lists their
 * required fields, built on the first call and reused afterwards. Registry hives and registry
 * values are enumerations with more than one accepted JSON shape, so they are taken apart by hand
 * first: the tag is found and checked, then the remaining fields go to the decoder of that
 * variant. Only shape and type are judged here; what the texts mean is left to the commands.
 */
#include "native_system/arguments.h"

#include <array>

namespace tarvelix::native_system {
namespace {

using core::Json;
namespace decode = core::decode;

// These lists only supply the accepted names for error texts. The comparisons in hive_from_name
// and registry_value_of_type are separate, so a new name has to be added in both places.
constexpr std::array<std::string_view, 2> kHiveNames{"HKLM", "HKCU"};
constexpr std::array<std::string_view, 2> kValueTypes{"dword", "binary"};

decode::Result<RegistryHiveArgument> hive_from_name(const std::string& name) {
  if (name == "HKLM") return RegistryHiveArgument::local_machine;
  if (name == "HKCU") return RegistryHiveArgument::current_user;
  return std::unexpected(decode::unknown_variant(name, kHiveNames));
}

decode::Result<std::string> text(const Json& v) { return decode::text(v); }

// Both kinds of registry value share this layout and differ only in how "value" is decoded: an
// unsigned 32-bit integer for dword, text for binary.
template <class Value, class F>
decode::RecordDecoder<Value> value_record(std::string_view name, F decode_value) {
  return decode::RecordDecoder<Value>(name)
      .required("name", &Value::name, text)
      .required("value", &Value::value, decode_value);
}

const auto& dword_decoder() {
  static const auto decoder = value_record<DwordValue>("variant RegistryValue::Dword", decode::integer<std::uint32_t>);
  return decoder;
}
const auto& binary_decoder() {
  static const auto decoder = value_record<BinaryValue>("variant RegistryValue::Binary", text);
  return decoder;
}

// The length test applies to arrays only. For ["dword", "Start", 4, 1] the fields left after the
// tag number 3 while the record has 2, so the result is a length error with 3 as the size found.
// Objects go straight to the decoder, which also sees their "type" key.
template <class Decoder>
decode::Result<RegistryValueArgument> as_registry_value(const Decoder& decoder, const Json& fields) {
  // Positional fields after the tag: too many is the variant's length error, as too few is.
  if (fields.is_array() && fields.size() > decoder.field_count()) {
    return std::unexpected(decode::invalid_length(
        fields.size(), decoder.expectation() + " with " + std::to_string(decoder.field_count()) + " elements"));
  }
  auto decoded = decoder(fields);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return RegistryValueArgument(std::move(*decoded));
}

// The tag is judged before the fields, so an unknown type is reported even when the fields are
// wrong as well.
decode::Result<RegistryValueArgument> registry_value_of_type(const Json& tag, const Json& fields) {
  if (!tag.is_string()) return std::unexpected(decode::invalid_type(tag, "variant identifier"));
  const auto& name = tag.get_ref<const std::string&>();
  if (name == "dword") return as_registry_value(dword_decoder(), fields);
  if (name == "binary") return as_registry_value(binary_decoder(), fields);
  return std::unexpected(decode::unknown_variant(name, kValueTypes));
}

decode::Result<DriverServiceTarget> decode_driver_service_target(const Json& value) {
  static const auto decoder = decode::RecordDecoder<DriverServiceTarget>("DriverServiceTarget")
                                  .required("name", &DriverServiceTarget::name, text)
                                  .required("files", &DriverServiceTarget::files, decode::text_list);
  return decoder(value);
}

}  // namespace

// Accepts "HKLM" or the one-key map {"HKLM": null}, with the same result. The size test also
// protects the reads of begin() from an empty map. The key is checked before its value, so {"X":
// 1} reports the unknown name and {"HKLM": 1} reports the value's type.
decode::Result<RegistryHiveArgument> decode_registry_hive(const Json& value) {
  if (value.is_string()) return hive_from_name(value.get<std::string>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(decode::invalid_value(value, "map with a single key"));
    auto hive = hive_from_name(value.begin().key());
    if (!hive) return hive;
    if (!value.begin().value().is_null()) return std::unexpected(decode::invalid_type(value.begin().value(), "unit"));
    return hive;
  }
  return std::unexpected(decode::invalid_type(value, "string or map"));
}

// An object names its variant under "type" and may list its keys in any order; an array has the
// tag first and the fields by position. {"type": "dword", "name": "Start", "value": 4} and
// ["dword", "Start", 4] decode to the same value.
decode::Result<RegistryValueArgument> decode_registry_value(const Json& value) {
  if (value.is_object()) {
    auto tag = value.find("type");
    if (tag == value.end()) return std::unexpected(decode::missing_field("type"));
    return registry_value_of_type(*tag, value);
  }
  if (value.is_array()) {
    if (value.empty()) return std::unexpected(decode::invalid_length(0, "internally tagged enum RegistryValue"));
    // Copies what follows the tag: ["dword", "Start", 4] leaves ["Start", 4], and an array holding
    // just the tag leaves an empty one, which the variant's decoder then has to judge.
    Json fields(value.begin() + 1, value.end());
    return registry_value_of_type(value.front(), fields);
  }
  return std::unexpected(decode::invalid_type(value, "internally tagged enum RegistryValue"));
}

decode::Result<std::vector<RegistryValueArgument>> decode_registry_values(const Json& value) {
  return decode::list(value, decode_registry_value);
}

// The six keys are required, but an empty list gets through this stage; validate_cleanup_plan
// later decides which lists may be empty.
decode::Result<DriverCleanupPlan> decode_driver_cleanup_plan(const Json& value) {
  static const auto decoder = decode::RecordDecoder<DriverCleanupPlan>("DriverCleanupPlan")
                                  .required("publishers", &DriverCleanupPlan::publishers, decode::text_list)
                                  .required("blockedServices", &DriverCleanupPlan::blockedServices, decode::text_list)
                                  .required("driverFiles", &DriverCleanupPlan::driverFiles, decode::text_list)
                                  .required("driverServices", &DriverCleanupPlan::driverServices,
                                            [](const Json& v) { return decode::list(v, decode_driver_service_target); })
                                  .required("driverPackages", &DriverCleanupPlan::driverPackages, decode::text_list)
                                  .required("rebootMarker", &DriverCleanupPlan::rebootMarker, text);
  return decoder(value);
}

decode::Result<InstallationStateQuery> decode_installation_state_query(const Json& value) {
  static const auto decoder = decode::RecordDecoder<InstallationStateQuery>("InstallationStateQuery")
                                  .required("services", &InstallationStateQuery::services, decode::text_list)
                                  .required("files", &InstallationStateQuery::files, decode::text_list)
                                  .required("directories", &InstallationStateQuery::directories, decode::text_list)
                                  .required("rebootMarkers", &InstallationStateQuery::rebootMarkers, decode::text_list);
  return decoder(value);
}

}  // namespace tarvelix::native_system
