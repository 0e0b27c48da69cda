/*
 * Builds WMI values and reads them back. The type tag keeps the exact CIM type, while the data is
 * widened: signed integers are held as int64, unsigned ones as uint64 and both real types as
 * double. The factories keep tag and data in step, and the readers look mostly at the data, so one
 * reader serves every width. Equality compares both, so a sint32 5 and a sint64 5 differ.
 */
#include "platform/windows/wmi_value.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tarvelix::platform {

WmiValue WmiValue::boolean(bool value) { return {WmiType::boolean, value}; }
WmiValue WmiValue::text(std::string value) { return {WmiType::string, std::move(value)}; }
WmiValue WmiValue::sint8(std::int8_t value) { return {WmiType::sint8, std::int64_t{value}}; }
WmiValue WmiValue::uint8(std::uint8_t value) { return {WmiType::uint8, std::uint64_t{value}}; }
WmiValue WmiValue::sint16(std::int16_t value) { return {WmiType::sint16, std::int64_t{value}}; }
WmiValue WmiValue::uint16(std::uint16_t value) { return {WmiType::uint16, std::uint64_t{value}}; }
WmiValue WmiValue::sint32(std::int32_t value) { return {WmiType::sint32, std::int64_t{value}}; }
WmiValue WmiValue::uint32(std::uint32_t value) { return {WmiType::uint32, std::uint64_t{value}}; }
WmiValue WmiValue::sint64(std::int64_t value) { return {WmiType::sint64, value}; }
WmiValue WmiValue::uint64(std::uint64_t value) { return {WmiType::uint64, value}; }
WmiValue WmiValue::real32(float value) { return {WmiType::real32, double{value}}; }
WmiValue WmiValue::real64(double value) { return {WmiType::real64, value}; }

// An array carries its elements' type as its own tag, so the tag alone cannot tell an array of
// sint32 from a sint32; hence the extra is_array() test that keeps nested arrays out. An empty
// array passes for any type but null.
std::optional<WmiValue> WmiValue::array(WmiType element_type, std::vector<WmiValue> elements) {
  const bool uniform = std::ranges::all_of(
      elements, [&](const WmiValue& element) { return element.type_ == element_type && !element.is_array(); });
  if (element_type == WmiType::null || !uniform) return std::nullopt;
  return WmiValue(element_type, std::move(elements));
}

// Skips the check in array(), since each element comes from text(). An empty list gives an empty
// string array, not null.
WmiValue WmiValue::texts(const std::vector<std::string>& values) {
  std::vector<WmiValue> elements;
  elements.reserve(values.size());
  for (const auto& value : values) elements.push_back(text(value));
  return WmiValue(WmiType::string, std::move(elements));
}

// Relies on the enum order: the integer types must stay together from sint8 to uint64.
bool WmiValue::is_integer() const { return !is_array() && type_ >= WmiType::sint8 && type_ <= WmiType::uint64; }

std::optional<bool> WmiValue::as_bool() const {
  if (const auto* value = std::get_if<bool>(&data_)) return *value;
  return std::nullopt;
}

const std::string* WmiValue::as_text() const { return std::get_if<std::string>(&data_); }

std::optional<std::int64_t> WmiValue::as_int64() const {
  if (const auto* value = std::get_if<std::int64_t>(&data_)) return *value;
  const auto* value = std::get_if<std::uint64_t>(&data_);
  // A uint64 of 9223372036854775808, one above the int64 maximum, gives nullopt instead of turning
  // negative.
  if (!value || *value > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*value);
}

std::optional<std::uint64_t> WmiValue::as_uint64() const {
  if (const auto* value = std::get_if<std::uint64_t>(&data_)) return *value;
  const auto* value = std::get_if<std::int64_t>(&data_);
  // A sint8 of -1 gives nullopt instead of wrapping to a huge number.
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

std::optional<double> WmiValue::as_real() const {
  if (const auto* value = std::get_if<double>(&data_)) return *value;
  return std::nullopt;
}

const std::vector<WmiValue>* WmiValue::elements() const { return std::get_if<std::vector<WmiValue>>(&data_); }

}  // namespace tarvelix::platform
