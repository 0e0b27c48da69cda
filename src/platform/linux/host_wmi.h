#pragma once
// The running host's WMI: the classes this Linux machine can answer for
// real. Each subsystem that needs another class adds its row source here.

#include <memory>

#include "platform/linux/linux_adapters.h"
#include "platform/row_source_wmi.h"

namespace tarvelix::platform {

// The network classes show `adapters` (this machine's interfaces).
std::shared_ptr<RowSourceWmi> make_host_wmi(const LinuxAdapterSource& adapters);

}  // namespace tarvelix::platform
