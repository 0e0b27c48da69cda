#pragma once
// The text forms in which a Windows failure reaches a message, built from
// the system message table (system_messages.h) in one place:
//   os error text     "<message> (os error 5)"
//   Win32 call text   "<Function> failed: <message> (os error 5) (5)"
//   HRESULT text      "<message> (0x80070005)"
//   WMI client text   "HRESULT Call failed with: 0x80041017"
// A failed call's ComError has its own form, built on the HRESULT text, in
// com_error.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/system_messages.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

// A Win32 code c from 1 to 0x7FFFFFFF as an HRESULT: 0x8007 and the low 16
// bits of c. 0 and larger values (already HRESULTs) stay as they are.
std::uint32_t hresult_from_win32(std::uint32_t code);
// The Win32 code of an HRESULT 0x8007xxxx (FACILITY_WIN32 with the failure
// bit): its low 16 bits. Nothing for any other HRESULT.
std::optional<std::uint32_t> win32_code_of_hresult(std::uint32_t hresult);

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_hex(std::uint32_t hresult);

// "<message> (os error <code>)"; without a message, the message's place
// holds "OS Error <code> (FormatMessageW() returned error 317)", 317 being
// what FormatMessageW fails with when it has no text.
std::string os_error_text(std::uint32_t code);
// The same for a failure whose detail, when it has one, says more than the
// system's message: "<detail> (os error <code>)".
std::string os_error_text(const WindowsError& error);

// Nothing for 0 (success). Without a message, "OS Error <code>" stands in.
std::optional<std::string> win32_error_text(std::uint32_t code, std::string_view function);

// "<message> (0xXXXXXXXX)", or only the hexadecimal form without a message.
std::string hresult_text(std::int32_t hresult);
// hresult_text of the Win32 code as an HRESULT: 1060 gives
// "The specified service does not exist as an installed service. (0x80070424)".
std::string win32_hresult_text(std::uint32_t code);

// "HRESULT Call failed with: 0xXXXXXXXX".
std::string hresult_call_failed_text(std::uint32_t hresult);

}  // namespace tarvelix::platform
