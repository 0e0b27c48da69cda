/*
 * Turns single properties of a WMI row into C++ values, or into an error text ready to show. Each
 * reader fetches the property through value_of(), checks its kind and copies the value out, so
 * results do not depend on the row's lifetime. Refusals are worded by refused() and kind_of().
 */
#include "platform/windows/wmi_fields.h"

namespace tarvelix::platform {
namespace {

const WmiValue null_value;

// Gives a reference into the row, or to the shared null_value when the property is absent, so the
// readers need no separate case for absence.
const WmiValue& value_of(const WmiRow& row, std::string_view name) {
  const auto* value = row.find(name);
  return value != nullptr ? *value : null_value;
}

std::string kind_of(const WmiValue& value) {
  if (value.is_null()) return "null";
  if (value.is_array()) return "an array";
  // This asks whether there is a boolean, not whether it is true: a stored false is also "a
  // boolean".
  if (value.as_bool()) return "a boolean";
  if (value.as_text()) return "a string";
  if (value.is_integer()) return "an integer";
  // With the kinds above ruled out, only real32 and real64 are left.
  return "a floating-point number";
}

std::string refused(std::string_view name, const WmiValue& value, std::string_view expected) {
  return "property " + std::string(name) + ": expected " + std::string(expected) + ", found " + kind_of(value);
}

}  // namespace

std::expected<std::string, std::string> text_field(const WmiRow& row, std::string_view name) {
  const auto& value = value_of(row, name);
  if (const auto* text = value.as_text()) return *text;
  return std::unexpected(refused(name, value, "a string"));
}

std::expected<std::optional<std::string>, std::string> optional_text_field(const WmiRow& row, std::string_view name) {
  const auto& value = value_of(row, name);
  if (value.is_null()) return std::nullopt;
  if (const auto* text = value.as_text()) return *text;
  return std::unexpected(refused(name, value, "a string or null"));
}

std::expected<std::vector<std::string>, std::string> text_list_field(const WmiRow& row, std::string_view name) {
  const auto& value = value_of(row, name);
  const auto* elements = value.elements();
  // Null is refused here too, unlike an empty array, which gives an empty list.
  if (elements == nullptr) return std::unexpected(refused(name, value, "an array of strings"));
  std::vector<std::string> texts;
  texts.reserve(elements->size());
  for (const auto& element : *elements) {
    const auto* text = element.as_text();
    // One element of another kind fails the whole field; no partial list is returned.
    if (text == nullptr) {
      return std::unexpected("property " + std::string(name) +
                             ": expected an array of strings, found an array holding " + kind_of(element));
    }
    texts.push_back(*text);
  }
  return texts;
}

std::expected<std::int64_t, std::string> integer_field(const WmiRow& row, std::string_view name, std::int64_t minimum,
                                                       std::int64_t maximum) {
  const auto& value = value_of(row, name);
  const std::string range = "an integer from " + std::to_string(minimum) + " to " + std::to_string(maximum);
  if (!value.is_integer()) return std::unexpected(refused(name, value, range));
  const auto number = value.as_int64();
  // `number` is empty for a uint64 above the int64 maximum, which is beyond any `maximum` a caller
  // can pass. With a range of 0 to 65535, a value of 70000 has a number but fails the last test.
  if (!number || *number < minimum || *number > maximum) {
    // An integer that does not fit int64 is a large unsigned one, so as_uint64() has a value here.
    const std::string found = number ? std::to_string(*number) : std::to_string(*value.as_uint64());
    return std::unexpected("property " + std::string(name) + ": expected " + range + ", found " + found);
  }
  return *number;
}

}  // namespace tarvelix::platform
