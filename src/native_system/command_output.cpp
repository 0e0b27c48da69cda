#include "native_system/command_output.h"

namespace tarvelix::native_system {

NativeCommandOutput NativeCommandOutput::success(std::string report) {
  return {.code = 0, .signal = std::nullopt, .stdout_text = std::move(report), .stderr_text = {}};
}

NativeCommandOutput NativeCommandOutput::failure(std::int32_t code, std::string text) {
  return {.code = code, .signal = std::nullopt, .stdout_text = {}, .stderr_text = std::move(text)};
}

void to_json(core::Json& json, const NativeCommandOutput& output) {
  json = core::Json::object();
  json["code"] = output.code;
  json["signal"] = output.signal ? core::Json(*output.signal) : core::Json(nullptr);
  json["stdout"] = output.stdout_text;
  json["stderr"] = output.stderr_text;
}

}  // namespace tarvelix::native_system
