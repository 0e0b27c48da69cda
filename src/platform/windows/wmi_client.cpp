/*
 * Readies COM on the calling thread and then hands a query to the `Wmi` object, so a COM failure
 * and a query failure reach the caller as the same error type.
 */
#include "platform/windows/wmi_client.h"

#include <cstdint>

#include "platform/windows/com_apartment.h"

namespace tarvelix::platform {

std::expected<void, WmiError> prepare_wmi_thread() {
  const std::int32_t initialised = co_initialize_ex(ComMode::multi_threaded);
  // An HRESULT is a failure only when negative; S_FALSE (1), given when COM is already initialised
  // on the thread, passes.
  if (initialised < 0)
    return std::unexpected(WmiError{static_cast<std::uint32_t>(initialised), "CoInitializeEx failed"});
  return {};
}

bool is_wmi_connection_failure(const WmiError& error) { return error.hresult == wbem_errors::invalid_namespace; }

std::expected<std::vector<WmiRow>, WmiError> query_cimv2(Wmi& wmi, std::string_view wql) {
  if (auto prepared = prepare_wmi_thread(); !prepared) return std::unexpected(prepared.error());
  return wmi.query(wmi_namespaces::cimv2, wql);
}

}  // namespace tarvelix::platform
