#pragma once
// The result of the service, process-termination and firewall commands, in
// the manner of a console tool: an exit code and the two output texts. A
// failure reported here is an answer, not an error value.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace tarvelix::native_system {

struct NativeCommandOutput {
  std::int32_t code = 0;               // 0, a Windows error code, an HRESULT, or the command's own code
  std::optional<std::int32_t> signal;  // never set; written as null
  std::string stdout_text;             // the report on success, lines ending "\r\n"
  std::string stderr_text;             // the failure text, without a final line end

  static NativeCommandOutput success(std::string report);
  static NativeCommandOutput failure(std::int32_t code, std::string text);

  friend bool operator==(const NativeCommandOutput&, const NativeCommandOutput&) = default;
};

// The codes that are not Windows' own.
namespace output_codes {
inline constexpr std::int32_t invalid_argument = 87;   // the operation's own argument check
inline constexpr std::int32_t not_completed = 128;     // a start that never ran, no matching process
inline constexpr std::int32_t process_not_found = 1168;
}  // namespace output_codes

// {"code":..,"signal":null,"stdout":..,"stderr":..}, keys in that order.
void to_json(core::Json& json, const NativeCommandOutput& output);

}  // namespace tarvelix::native_system
