#pragma once
// The class Win32_OperatingSystem read from this Linux machine: one row,
// whose LastBootUpTime is the kernel's boot time (btime of /proc/stat) as a
// CIM date-time in the local time zone.

#include <filesystem>

#include "platform/windows/row_source_wmi.h"

namespace tarvelix::platform {

WmiClass win32_operating_system_class();

// A file that cannot be read, or one without a btime line, fails the query
// with wbem_errors::failed.
WmiRowSource linux_operating_system_rows(std::filesystem::path proc_stat = "/proc/stat");

}  // namespace tarvelix::platform
