#pragma once
// The error record of the VPN client RPC and of the VPN client control.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/sockets/socket_error.h"

namespace tarvelix::softether {

struct CommandError {
  std::int32_t code = 0;
  std::string message;
  std::string source;  // the layer that failed: "softether-rpc", "protocol", ...
  std::optional<core::Json> cause;
  std::optional<std::string> operation;

  bool operator==(const CommandError&) const = default;
};

CommandError command_error_from_str(std::int32_t code, std::string_view source, std::string_view message);
CommandError command_error_from_string(std::int32_t code, std::string_view source, std::string message);
// Sets the operation only when the record has none.
CommandError command_error_with_operation(CommandError error, std::string_view operation);
CommandError command_error_with_cause(CommandError error, core::Json cause);

// Compact JSON object with the keys cause, code, message, operation, source;
// an absent operation or cause is null.
std::string command_error_to_json(const CommandError& error);

// Message for an error code of the client service's reply to `function`.
std::string rpc_error_from_code(std::int32_t code, std::string_view function);

// "SoftEther rpc io error: " + text, code -1, with the socket-failure cause
// (its OS code, null without one).
CommandError rpc_io_error(const platform::SocketError& failure);

}  // namespace tarvelix::softether
