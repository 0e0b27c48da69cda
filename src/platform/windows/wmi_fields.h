#pragma once
// Reading the fields of a row record from a WMI result object, as the
// Windows VARIANT converters do: a property found by name without regard to
// case, a value of the wrong kind or out of the field's range refused with
// a text that names the property. An absent property counts as null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi.h"

namespace tarvelix::platform {

std::expected<std::string, std::string> text_field(const WmiRow& row, std::string_view name);
// Null gives none.
std::expected<std::optional<std::string>, std::string> optional_text_field(const WmiRow& row, std::string_view name);
// An array whose elements are all texts.
std::expected<std::vector<std::string>, std::string> text_list_field(const WmiRow& row, std::string_view name);
// A value of any integer type within minimum..maximum.
std::expected<std::int64_t, std::string> integer_field(const WmiRow& row, std::string_view name, std::int64_t minimum,
                                                       std::int64_t maximum);

}  // namespace tarvelix::platform
