#pragma once
// A failed COM call in an error text: the description it left in the
// thread's error information (when not blank), else the system's message
// for the HRESULT, trailing white space removed, then " (0xXXXXXXXX)"; the
// hexadecimal form alone when there is neither.

#include <string>

#include "platform/network_connections.h"

namespace tarvelix::platform {

std::string com_error_text(const ComError& error);

}  // namespace tarvelix::platform
