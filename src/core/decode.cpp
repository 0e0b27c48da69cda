#include "core/decode.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace tarvelix::core::decode {
namespace {

// A string as a debug form shows it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The shortest digits that read back as `v`, written without an exponent and
// always with a decimal point: 1.0 -> "1.0", 1e21 -> "1000000000000000000000.0".
std::string float_text(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, end - buf);  // "-1.2345e+03", "inf", "nan"
  const std::size_t e = sci.find('e');
  if (ec != std::errc{} || e == std::string_view::npos) return std::string(sci);

  std::string sign = sci.front() == '-' ? "-" : "";
  std::string digits;
  for (char c : sci.substr(sign.size(), e - sign.size()))
    if (c != '.') digits += c;
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  std::string whole, fraction;
  if (exponent < 0) {
    whole = "0";
    fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
    whole = digits + std::string(exponent + 1 - digits.size(), '0');
  } else {
    whole = digits.substr(0, exponent + 1);
    fraction = digits.substr(exponent + 1);
  }
  return sign + whole + "." + (fraction.empty() ? "0" : fraction);
}

std::string one_of(std::span<const std::string_view> names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += separator;
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

}  // namespace

std::string describe(const Json& found) {
  switch (found.type()) {
    case Json::value_t::boolean: return found.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(found.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(found.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(found.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted(found.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::null:
    case Json::value_t::discarded: break;
  }
  return "null";
}

std::string invalid_type_text(std::string_view found_description, std::string_view expected) {
  return "invalid type: " + std::string(found_description) + ", expected " + std::string(expected);
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return invalid_type_text(describe(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

// How a closed set of names is listed: "expected `a`", "expected `a` or `b`",
// "expected one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> expected, std::string_view when_empty) {
  if (expected.empty()) return std::string(when_empty);
  if (expected.size() <= 2) return "expected " + one_of(expected, " or ");
  return "expected one of " + one_of(expected, ", ");
}

std::string unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  return "unknown field `" + std::string(field) + "`, " + expected_names(expected, "there are no fields");
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  return "unknown variant `" + std::string(variant) + "`, " + expected_names(expected, "there are no variants");
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

Result<std::string> text(const Json& value, std::string_view expectation) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, expectation));
  return value.get<std::string>();
}

Result<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::int64_t> signed_in_range(const Json& value, std::int64_t min, std::int64_t max,
                                     std::string_view expectation) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (max >= 0 && v <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v);
    return std::unexpected(invalid_value(value, expectation));
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= min && v <= max) return v;
    return std::unexpected(invalid_value(value, expectation));
  }
  return std::unexpected(invalid_type(value, expectation));
}

Result<std::uint64_t> unsigned_in_range(const Json& value, std::uint64_t max, std::string_view expectation) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= max) return v;
    return std::unexpected(invalid_value(value, expectation));
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
    return std::unexpected(invalid_value(value, expectation));
  }
  return std::unexpected(invalid_type(value, expectation));
}

Result<double> number(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

Result<std::vector<std::string>> text_list(const Json& value) {
  return list(value, [](const Json& item) { return text(item); });
}

Result<std::vector<Json>> object_list(const Json& value) {
  return list(value, [](const Json& item) -> Result<Json> {
    if (!item.is_object()) return std::unexpected(invalid_type(item, "a map"));
    return item;
  });
}

Result<std::vector<std::pair<std::string, std::string>>> text_map(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto decoded = text(it.value());
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.emplace_back(it.key(), std::move(*decoded));
  }
  return out;
}

}  // namespace tarvelix::core::decode
