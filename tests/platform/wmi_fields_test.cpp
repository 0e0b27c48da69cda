/*
 * Checks the readers that take one typed property out of a WMI row and either answer a C++ value
 * or say what was expected and what was found. Each test is a table of values run through a shared
 * loop: a value becomes a one-property row, the reader under test is applied, and the whole
 * outcome is compared, error text included. A property that is missing altogether is tried beside
 * one that holds null, since the readers treat the two alike.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/wmi_fields.h"

namespace tarvelix::platform {
namespace {

// One property "Value" holding `value`; a null pointer leaves it out.
WmiRow row_with(const WmiValue* value) {
  if (value == nullptr) return WmiRow();
  return WmiRow({{"Value", *value}});
}

// One table line for a reader that answers T. The expected side holds either the value or the
// exact error text, so a failure with the wrong wording also fails the test.
template <class T>
struct FieldCase {
  const char* what;
  std::optional<WmiValue> value;  // none: the row has no such property
  std::expected<T, std::string> expected;
};

// T is named at each call, because it cannot be deduced from a braced table. The reader comes as a
// callable that already holds the property name and any limits, which lets readers with different
// parameters share this loop.
template <class T, class Read>
void check_cases(const std::vector<FieldCase<T>>& cases, Read read) {
  for (const auto& [what, value, expected] : cases) {
    // An empty optional becomes a null pointer and so a row without the property, while a
    // WmiValue() inside the optional becomes a property that is present and null.
    const auto row = row_with(value ? &*value : nullptr);
    EXPECT_EQ(read(row), expected) << what;
  }
}

// Building an array answers an optional, empty when an element's type differs from the declared
// one. Both elements here are uint16, so there is a value to take.
const WmiValue kNumbers = *WmiValue::array(WmiType::uint16, {WmiValue::uint16(1), WmiValue::uint16(2)});

// An empty text is a real answer and must not be taken for null. Numbers and booleans are refused
// rather than converted to text.
TEST(WmiFields, TextFieldTakesOnlyAText) {
  check_cases<std::string>(
      {
          {"a text", WmiValue::text("Ethernet"), "Ethernet"},
          {"an empty text", WmiValue::text(""), ""},
          {"null", WmiValue(), std::unexpected("property Value: expected a string, found null")},
          {"absent", std::nullopt, std::unexpected("property Value: expected a string, found null")},
          {"a number", WmiValue::uint32(7), std::unexpected("property Value: expected a string, found an integer")},
          {"a boolean", WmiValue::boolean(true), std::unexpected("property Value: expected a string, found a boolean")},
          {"a real", WmiValue::real64(1.5),
           std::unexpected("property Value: expected a string, found a floating-point number")},
          {"an array", WmiValue::texts({"a"}), std::unexpected("property Value: expected a string, found an array")},
      },
      [](const WmiRow& row) { return text_field(row, "Value"); });
}

// Null and absent are good answers here, but a value of another type is still an error, and its
// message names null among what is accepted.
TEST(WmiFields, OptionalTextFieldTakesNullAsNone) {
  check_cases<std::optional<std::string>>(
      {
          {"a text", WmiValue::text("00:15:5D:01:02:03"), "00:15:5D:01:02:03"},
          {"null", WmiValue(), std::nullopt},
          {"absent", std::nullopt, std::nullopt},
          {"a number", WmiValue::sint8(-1),
           std::unexpected("property Value: expected a string or null, found an integer")},
      },
      [](const WmiRow& row) { return optional_text_field(row, "Value"); });
}

// An empty array succeeds with an empty list, whereas null is an error. A single text is not
// wrapped into a list of one, and for an array of the wrong kind the message names the element
// type it holds.
TEST(WmiFields, TextListFieldTakesOnlyAnArrayOfTexts) {
  check_cases<std::vector<std::string>>(
      {
          {"texts", WmiValue::texts({"USB\\VID_0781", "USB\\Class_08"}),
           std::vector<std::string>{"USB\\VID_0781", "USB\\Class_08"}},
          {"no texts", WmiValue::texts({}), std::vector<std::string>{}},
          {"null", WmiValue(), std::unexpected("property Value: expected an array of strings, found null")},
          {"absent", std::nullopt, std::unexpected("property Value: expected an array of strings, found null")},
          {"one text", WmiValue::text("USB\\VID_0781"),
           std::unexpected("property Value: expected an array of strings, found a string")},
          {"numbers", kNumbers,
           std::unexpected("property Value: expected an array of strings, found an array holding an integer")},
      },
      [](const WmiRow& row) { return text_list_field(row, "Value"); });
}

TEST(WmiFields, IntegerFieldTakesAnyIntegerTypeWithinItsRange) {
  // The limits are part of the message and both ends are allowed: 65535 passes and 65536 fails.
  // Numbers out of range are reported by value, other kinds by their name. UINT64_MAX must be
  // printed unsigned, since read as a signed 64-bit number it would appear as -1.
  constexpr const char* kRange = "property Value: expected an integer from 0 to 65535, found ";
  check_cases<std::int64_t>(
      {
          {"the lowest", WmiValue::uint8(0), 0},
          {"the highest", WmiValue::uint64(65535), 65535},
          {"a signed type", WmiValue::sint32(22), 22},
          {"below", WmiValue::sint16(-1), std::unexpected(std::string(kRange) + "-1")},
          {"above", WmiValue::uint32(65536), std::unexpected(std::string(kRange) + "65536")},
          {"beyond a signed 64-bit number", WmiValue::uint64(UINT64_MAX),
           std::unexpected(std::string(kRange) + "18446744073709551615")},
          {"null", WmiValue(), std::unexpected(std::string(kRange) + "null")},
          {"a text", WmiValue::text("3"), std::unexpected(std::string(kRange) + "a string")},
          {"a real", WmiValue::real32(2.0F), std::unexpected(std::string(kRange) + "a floating-point number")},
          {"an array", kNumbers, std::unexpected(std::string(kRange) + "an array")},
      },
      [](const WmiRow& row) { return integer_field(row, "Value", 0, 65535); });
}

TEST(WmiFields, PropertiesAreFoundWithoutRegardToCase) {
  // The second lookup also shows that 22, stored as a uint32, comes back through the signed 64-bit
  // answer.
  const WmiRow row({{"NetConnectionID", WmiValue::text("Ethernet")}, {"ConfigManagerErrorCode", WmiValue::uint32(22)}});
  EXPECT_EQ(text_field(row, "netconnectionid"), "Ethernet");
  EXPECT_EQ(integer_field(row, "CONFIGMANAGERERRORCODE", 0, 65535), 22);
}

}  // namespace
}  // namespace tarvelix::platform
