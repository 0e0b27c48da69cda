/*
 * Turns the JSON that seeds a network adapter class into a NetworkClassTable. The decoders nest:
 * the table's uses the entry and failure decoders, and the entry's uses the one for keys. Each is
 * a function-local static, built on first use and shared by later calls, and each is set to refuse
 * unknown fields, so a misspelled member is an error and not a silent default.
 */
#include "platform/standin/network_class_json.h"

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/standin/json_members.h"
#include "platform/standin/registry_json.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// Any number that u32 accepts becomes the code unchanged: 5 gives WindowsError{5}.
Result<WindowsError> windows_error(const Json& value) {
  auto code = u32(value);
  if (!code) return std::unexpected(code.error());
  return WindowsError{*code};
}

// A key is opened when listed; its NetCfgInstanceId, when given, is the value.
const decode::RecordDecoder<std::optional<RegistryValue>>& instance_key_decoder() {
  // The record has no struct of its own: std::identity makes the optional value itself the field's
  // target. An empty object therefore decodes to a key without the value, which differs from
  // leaving the key out of the entry.
  static const auto decoder =
      decode::RecordDecoder<std::optional<RegistryValue>>("DeviceKey", /*refuse_unknown_fields=*/true)
          .stored_form()
          .defaulted("NetCfgInstanceId", std::identity{}, registry_value_from_json);
  return decoder;
}

const decode::RecordDecoder<NetworkClassEntry>& entry_decoder() {
  using E = NetworkClassEntry;
  using D = NetworkClassDevice;
  // The JSON is flat while the struct is not: nested() reaches through `device` to its members,
  // and `present` sits on the entry itself.
  static const auto decoder =
      decode::RecordDecoder<E>("NetworkClassEntry", /*refuse_unknown_fields=*/true)
          .stored_form()
          .defaulted("present", &E::present, decode::boolean)
          .defaulted("instanceId", nested(&E::device, &D::instance_id), text)
          .defaulted("service", nested(&E::device, &D::service), text)
          .defaulted("description", nested(&E::device, &D::description), text)
          .defaulted("driverKey", nested(&E::device, &D::driver_key_instance_id), instance_key_decoder())
          .defaulted("deviceKey", nested(&E::device, &D::device_key_instance_id), instance_key_decoder());
  return decoder;
}

// Both members are required, since a failure means nothing without its place and its code.
const decode::RecordDecoder<EnumerationFailure>& enumeration_failure_decoder() {
  static const auto decoder =
      decode::RecordDecoder<EnumerationFailure>("EnumerationFailure", /*refuse_unknown_fields=*/true)
          .stored_form()
          .required("index", &EnumerationFailure::index, u32)
          .required("code", &EnumerationFailure::code, windows_error);
  return decoder;
}

const decode::RecordDecoder<NetworkClassTable>& table_decoder() {
  using T = NetworkClassTable;
  static const auto decoder =
      decode::RecordDecoder<T>("NetworkClassTable", /*refuse_unknown_fields=*/true)
          .stored_form()
          .defaulted("devices", &T::devices, numbered("device", entry_decoder()))
          .defaulted("classListFailure", &T::class_list_failure, windows_error)
          .defaulted("enumerationFailure", &T::enumeration_failure, enumeration_failure_decoder());
  return decoder;
}

}  // namespace

std::expected<NetworkClassTable, std::string> network_class_from_json(const Json& json) {
  return table_decoder()(json);
}

}  // namespace tarvelix::platform::standin
