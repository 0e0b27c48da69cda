#pragma once
// A property value of a management object, as the CIM types give it: null,
// a boolean, a text, a signed or unsigned integer of 8, 16, 32 or 64 bits, a
// floating-point number, or an array of one of those. The width is kept so
// that readers can refuse what they cannot hold, as the Windows VARIANT
// converters do.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarvelix::platform {

// Named as the CIM types are.
enum class WmiType {
  null,
  boolean,
  string,
  sint8,
  uint8,
  sint16,
  uint16,
  sint32,
  uint32,
  sint64,
  uint64,
  real32,
  real64,
};

class WmiValue {
 public:
  WmiValue() = default;  // null

  static WmiValue boolean(bool value);
  static WmiValue text(std::string value);
  static WmiValue sint8(std::int8_t value);
  static WmiValue uint8(std::uint8_t value);
  static WmiValue sint16(std::int16_t value);
  static WmiValue uint16(std::uint16_t value);
  static WmiValue sint32(std::int32_t value);
  static WmiValue uint32(std::uint32_t value);
  static WmiValue sint64(std::int64_t value);
  static WmiValue uint64(std::uint64_t value);
  static WmiValue real32(float value);
  static WmiValue real64(double value);
  // Every element must be a non-null scalar of `element_type`; an element
  // of another type is an error of the caller and is refused as nullopt.
  static std::optional<WmiValue> array(WmiType element_type, std::vector<WmiValue> elements);
  static WmiValue texts(const std::vector<std::string>& values);

  // For an array, the type of its elements.
  WmiType type() const { return type_; }
  bool is_null() const { return type_ == WmiType::null; }
  bool is_array() const { return std::holds_alternative<std::vector<WmiValue>>(data_); }
  bool is_integer() const;

  // Each answers only for a scalar of that kind, else nullopt / nullptr.
  std::optional<bool> as_bool() const;
  const std::string* as_text() const;
  // Any integer type whose value fits.
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::uint64_t> as_uint64() const;
  // A real32 or real64.
  std::optional<double> as_real() const;
  const std::vector<WmiValue>* elements() const;

  friend bool operator==(const WmiValue&, const WmiValue&) = default;

 private:
  using Data =
      std::variant<std::monostate, bool, std::string, std::int64_t, std::uint64_t, double, std::vector<WmiValue>>;
  WmiValue(WmiType type, Data data) : type_(type), data_(std::move(data)) {}

  WmiType type_ = WmiType::null;
  Data data_;
};

}  // namespace tarvelix::platform
