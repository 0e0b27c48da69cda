#include "platform/windows_error_text.h"

#include <cstdio>
#include <map>

namespace tarvelix::platform {
namespace {

// The messages of the codes our operations meet, as Windows words them.
const std::map<std::uint32_t, std::string_view>& message_table() {
  static const std::map<std::uint32_t, std::string_view> table = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {13, "The data is invalid."},
      {50, "The request is not supported."},
      {87, "The parameter is incorrect."},
      {122, "The data area passed to a system call is too small."},
      {161, "The specified path is invalid."},
      {183, "Cannot create a file when that file already exists."},
      {232, "The pipe is being closed."},
      {234, "More data is available."},
      {258, "The wait operation timed out."},
      {259, "No more data is available."},
      {1016, "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
             "write out, or flush, one of the files that contain the system's image of the registry."},
      {1060, "The specified service does not exist as an installed service."},
      {1062, "The service has not been started."},
      {1168, "Element not found."},
      {1222, "The network is not present or not started."},
      {1460, "This operation returned because the timeout period expired."},
      {5010, "The object already exists."},
      // HRESULTs of the COM calls.
      {0x80004005, "Unspecified error"},
      {0x80010106, "Cannot change thread mode after it is set."},
      {0x80070005, "Access is denied."},
  };
  return table;
}

}  // namespace

std::optional<std::string> system_message(std::uint32_t code) {
  const auto& table = message_table();
  auto it = table.find(code);
  if (it == table.end()) return std::nullopt;
  return std::string(it->second);
}

std::optional<std::string> win32_error_text(std::uint32_t code, std::string_view function) {
  if (code == 0) return std::nullopt;
  const std::string number = std::to_string(code);
  const std::string message = system_message(code).value_or("OS Error " + number);
  return std::string(function) + " failed: " + message + " (os error " + number + ")" + " (" + number + ")";
}

std::string hresult_text(std::int32_t hresult) {
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<std::uint32_t>(hresult));
  auto message = system_message(static_cast<std::uint32_t>(hresult));
  if (!message) return hex;
  return *message + " (" + hex + ")";
}

}  // namespace tarvelix::platform
