#pragma once
// The WMI query client: COM prepared for the calling thread as a
// multithreaded apartment with the process's default security (already set
// security is no failure), then WQL queries in ROOT\CIMV2. COM stays
// initialised; the callers run on threads of their own that end soon after.

#include <expected>
#include <string_view>
#include <vector>

#include "platform/wmi.h"

namespace tarvelix::platform {

std::expected<void, WmiError> prepare_wmi_thread();

// Whether a query's failure is the connection's (the namespace cannot be
// opened) rather than the query's own.
bool is_wmi_connection_failure(const WmiError& error);

// prepare_wmi_thread, then the query.
std::expected<std::vector<WmiRow>, WmiError> query_cimv2(Wmi& wmi, std::string_view wql);

}  // namespace tarvelix::platform
