#pragma once
// A WQL query of the network commands: COM prepared for the calling thread
// as a multithreaded apartment (the WMI client's mode), then the query in
// ROOT\CIMV2. COM stays initialised; the caller's thread ends soon after.

#include <expected>
#include <string_view>
#include <vector>

#include "platform/wmi.h"

namespace tarvelix::network {

std::expected<std::vector<platform::WmiRow>, platform::WmiError> query_cimv2(platform::Wmi& wmi,
                                                                             std::string_view wql);

}  // namespace tarvelix::network
