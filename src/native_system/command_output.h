#pragma once
// The result of the service, process-termination and firewall commands, in
// the manner of a console tool: an exit code and the two output texts. A
// failure reported here is an answer, not an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::native_system {

struct NativeCommandOutput {
  std::int32_t code = 0;               // 0, a Windows error code or an HRESULT
  std::optional<std::int32_t> signal;  // never set; written as null
  std::string stdout_text;             // the report on success, lines ending "\r\n"
  std::string stderr_text;             // the failure text, without a final line end

  static NativeCommandOutput success(std::string report);
  static NativeCommandOutput failure(std::int32_t code, std::string text);
  static NativeCommandOutput failure(platform::WindowsError error, std::string text);

  friend bool operator==(const NativeCommandOutput&, const NativeCommandOutput&) = default;
};

// {"code":..,"signal":null,"stdout":..,"stderr":..}, keys in that order.
void to_json(core::Json& json, const NativeCommandOutput& output);

}  // namespace tarvelix::native_system
