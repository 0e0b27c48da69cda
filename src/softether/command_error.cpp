#include "softether/command_error.h"

namespace tarvelix::softether {

CommandError command_error_from_str(std::int32_t code, std::string_view source, std::string_view message) {
  return command_error_from_string(code, source, std::string(message));
}

CommandError command_error_from_string(std::int32_t code, std::string_view source, std::string message) {
  return CommandError{code, std::move(message), std::string(source), std::nullopt, std::nullopt};
}

CommandError command_error_with_operation(CommandError error, std::string_view operation) {
  if (!error.operation) error.operation = std::string(operation);
  return error;
}

CommandError command_error_with_cause(CommandError error, core::Json cause) {
  error.cause = std::move(cause);
  return error;
}

std::string command_error_to_json(const CommandError& error) {
  core::Json out = core::Json::object();
  out["cause"] = error.cause.value_or(nullptr);
  out["code"] = error.code;
  out["message"] = error.message;
  out["operation"] = error.operation ? core::Json(*error.operation) : core::Json(nullptr);
  out["source"] = error.source;
  return core::to_json_text(out);
}

std::string rpc_error_from_code(std::int32_t code, std::string_view function) {
  const std::string prefix = "SoftEther rpc " + std::string(function);
  switch (code) {
    case 1: return prefix + " failed to connect";
    case 3: return prefix + " disconnected";
    case 33: return prefix + " is not supported";
    case 36: return "SoftEther account not found";
    case 37: return "SoftEther account is inactive";
    case 38: return prefix + " got invalid parameter";
    default: return prefix + " failed with error code " + std::to_string(code);
  }
}

CommandError rpc_io_error(const platform::SocketError& failure) {
  const std::string text = failure.text();
  core::Json cause = core::Json::object();
  cause["code"] = failure.os_code ? core::Json(*failure.os_code) : core::Json(nullptr);
  cause["message"] = text;
  cause["source"] = "io";
  return command_error_with_cause(command_error_from_string(-1, "softether-rpc", "SoftEther rpc io error: " + text),
                                  std::move(cause));
}

}  // namespace tarvelix::softether
