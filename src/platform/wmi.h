#pragma once
// Windows Management Instrumentation as the administration, network, VPN
// and machine code use it: a WQL query against a namespace of the local
// machine, answered with rows of named property values.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/wmi_value.h"

namespace tarvelix::platform {

namespace wmi_namespaces {
inline constexpr std::string_view cimv2 = "ROOT\\CIMV2";
}  // namespace wmi_namespaces

// The WBEM codes a query can fail with.
namespace wbem_errors {
inline constexpr std::uint32_t failed = 0x80041001;             // WBEM_E_FAILED
inline constexpr std::uint32_t not_found = 0x80041002;          // WBEM_E_NOT_FOUND
inline constexpr std::uint32_t invalid_namespace = 0x8004100E;  // WBEM_E_INVALID_NAMESPACE
inline constexpr std::uint32_t invalid_class = 0x80041010;      // WBEM_E_INVALID_CLASS
inline constexpr std::uint32_t invalid_query = 0x80041017;      // WBEM_E_INVALID_QUERY
inline constexpr std::uint32_t invalid_method = 0x8004102E;     // WBEM_E_INVALID_METHOD
}  // namespace wbem_errors

struct WmiError {
  std::uint32_t hresult = wbem_errors::failed;
  // What went wrong, for logs and tests (a WQL syntax error names the
  // position); WMI itself reports only the code.
  std::string detail;

  // The WMI client's text: "HRESULT Call failed with: 0x80041017".
  std::string text() const;

  friend bool operator==(const WmiError&, const WmiError&) = default;
};

struct WmiProperty {
  std::string name;
  WmiValue value;

  friend bool operator==(const WmiProperty&, const WmiProperty&) = default;
};

// One result object: its properties in the class's spelling, looked up
// without regard to case as WMI does (`PnpdeviceId` finds PNPDeviceID).
class WmiRow {
 public:
  WmiRow() = default;
  explicit WmiRow(std::vector<WmiProperty> properties) : properties_(std::move(properties)) {}

  const std::vector<WmiProperty>& properties() const { return properties_; }
  // nullptr when the row has no such property (a null property is present).
  const WmiValue* find(std::string_view name) const;

  friend bool operator==(const WmiRow&, const WmiRow&) = default;

 private:
  std::vector<WmiProperty> properties_;
};

// WMI names (classes, properties, namespaces) compare like this: ASCII
// letters without regard to case, "/" and "\\" alike in namespaces.
bool same_wmi_name(std::string_view a, std::string_view b);

class Wmi {
 public:
  virtual ~Wmi() = default;

  // Rows in the order the class gives them, each with the selected
  // properties (all of the class's for "*"). A namespace that does not exist
  // fails with invalid_namespace, a class it does not hold with
  // invalid_class, a text that is not WQL or names a property the class does
  // not have with invalid_query.
  virtual std::expected<std::vector<WmiRow>, WmiError> query(std::string_view name_space, std::string_view wql) = 0;

  // Executes `method` of class `class_name` on the object at `object_path`
  // (an instance's __PATH), with an input-parameter object made from the
  // method's input signature and `inputs` set in it. Answers the output
  // parameters, nullopt when the method gives no output object. Fails as a
  // query does for the namespace and class, with invalid_method for a
  // method the class lacks and not_found for a path that names no instance.
  virtual std::expected<std::optional<WmiRow>, WmiError> exec_method(std::string_view name_space,
                                                                     std::string_view class_name,
                                                                     std::string_view object_path,
                                                                     std::string_view method, const WmiRow& inputs) = 0;
};

}  // namespace tarvelix::platform
