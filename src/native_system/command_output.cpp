/*
 * Builds the console-style answers through factories that fill one of the two output texts and
 * leave the other empty, and writes them as JSON through a fixed field table.
 */
#include "native_system/command_output.h"

#include "core/record_json.h"

namespace tarvelix::native_system {

NativeCommandOutput NativeCommandOutput::success(std::string report) {
  return {.code = 0, .signal = std::nullopt, .stdout_text = std::move(report), .stderr_text = {}};
}

NativeCommandOutput NativeCommandOutput::failure(std::int32_t code, std::string text) {
  return {.code = code, .signal = std::nullopt, .stdout_text = {}, .stderr_text = std::move(text)};
}

// The cast keeps the 32 bits, so a code above 2147483647 turns negative: 0x80070005 is reported as
// -2147024891.
NativeCommandOutput NativeCommandOutput::failure(platform::WindowsError error, std::string text) {
  return failure(static_cast<std::int32_t>(error.code), std::move(text));
}

// Keys and members differ in name for the two texts, so renaming a member leaves the JSON as it
// is.
constexpr auto native_command_output_fields = core::fields(
    core::field("code", &NativeCommandOutput::code), core::field("signal", &NativeCommandOutput::signal),
    core::field("stdout", &NativeCommandOutput::stdout_text), core::field("stderr", &NativeCommandOutput::stderr_text));

void to_json(core::Json& json, const NativeCommandOutput& output) {
  json = core::record_json(output, native_command_output_fields);
}

}  // namespace tarvelix::native_system
