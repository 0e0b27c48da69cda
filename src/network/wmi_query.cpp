/*
 * Sets up COM on the calling thread, then runs the query there; both steps fail with the same
 * error type.
 */
#include "network/wmi_query.h"

#include <cstdint>

#include "platform/com_apartment.h"

namespace tarvelix::network {

std::expected<std::vector<platform::WmiRow>, platform::WmiError> query_cimv2(platform::Wmi& wmi,
                                                                             std::string_view wql) {
  const std::int32_t initialised = platform::co_initialize_ex(platform::ComMode::MultiThreaded);
  // Only negative codes are failures: S_FALSE (1), for a thread already initialised in this mode,
  // goes on to the query.
  if (initialised < 0) {
    return std::unexpected(platform::WmiError{static_cast<std::uint32_t>(initialised), "CoInitializeEx failed"});
  }
  return wmi.query(platform::wmi_namespaces::cimv2, wql);
}

}  // namespace tarvelix::network
