#pragma once
// The CIM date-time text that WMI gives date properties in:
// "yyyymmddHHMMSS.mmmmmm+UUU", the local date and time, the microseconds,
// and the offset from UTC in minutes with its sign ("+060", "-300").

#include <cstdint>
#include <string>

namespace tarvelix::platform {

// `unix_seconds` is UTC; the fields show it moved by the offset.
std::string cim_datetime(std::int64_t unix_seconds, std::uint32_t microseconds, std::int32_t utc_offset_minutes);

}  // namespace tarvelix::platform
