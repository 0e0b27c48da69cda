#pragma once
// What a page sends through the bridge, and the envelope of each answer.
//
// The page posts one JSON text per message:
//   {"cmd":"name","args":{...}}            a command call (args default {})
//   {"cmd":"name","bytes_base64":"..."}    a call with a raw-bytes body
//   {"close_channel":K}                    the page closed its channel K
//   {"window_icon":true}                   the default window icon's RGBA pixels
// A call is answered {"ok":true,"value":V} or {"ok":false,"error":E}; the
// page's wrapper resolves with V or rejects with E itself, since the web
// view's own rejection carries a text only.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "shell/shell.h"

namespace tarvelix::shell::gtk {

struct BridgeCall {
  std::string command;
  std::variant<Json, RawBody> body;
};
struct BridgeCloseChannel {
  std::uint64_t channel = 0;
};
struct BridgeWindowIcon {};

using BridgeMessage = std::variant<BridgeCall, BridgeCloseChannel, BridgeWindowIcon>;

// Error text when the message is none of the above.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

Json answer_envelope(bool ok, Json value);

}  // namespace tarvelix::shell::gtk
