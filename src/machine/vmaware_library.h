#pragma once
// VMAware, the detection library built into the host, at the revision in
// third_party/vmaware. Its techniques on Linux read /proc, /sys and the CPU's
// identification, look at the network interfaces' hardware addresses through
// a socket's ioctl (no traffic), and run systemd-detect-virt, dmidecode and
// dmesg through the shell: nothing reaches the network. They keep state of
// their own and are not safe to run on two threads at once; the verdict cache
// runs them once.

#include <exception>
#include <string>

#include "machine/vm_detection.h"

namespace tarvelix::machine {

inline constexpr std::string_view kVmAwareDetector = "VMAware";

// The record's text for a failure the library threw: "vmaware error: " and
// its message, or "vmaware returned an unknown error" when it gave none.
std::string vmaware_failure_text(std::exception_ptr failure);

// The process's one instance.
VmDetectionLibrary& vmaware_library();

}  // namespace tarvelix::machine
