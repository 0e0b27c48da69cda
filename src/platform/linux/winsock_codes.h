#pragma once
// The name resolver's half of the errno-to-Winsock table (the socket calls'
// half is platform::winsock_error_for); both live in winsock_codes.cpp.

#include <optional>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

// The Winsock code getaddrinfo answers on Windows for a glibc EAI_* status.
std::optional<WindowsError> winsock_error_for_resolver(int eai_status);

}  // namespace tarvelix::platform
