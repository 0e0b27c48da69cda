#pragma once
// The page side of the bridge, put into our own pages before their scripts
// run. It gives the page window.__host:
//   invoke(cmd, args = {}) -> Promise: resolves with the command's value or
//       rejects with its JSON error value; args may be an object, or an
//       ArrayBuffer / typed array sent as raw bytes.
//   listen(event, handler) -> unlisten(): handler(payload) for each event of
//       that name the host sends.
//   channel(onmessage) -> {id, onmessage, close()}: pass it anywhere inside
//       the arguments of a call; the host's messages on it reach onmessage.
//   windowIcon() -> Promise<{width, height, rgba}>: the application's default
//       window icon, rgba the base64 of its width * height * 4 bytes; rejects
//       when there is none.

#include <string_view>

namespace tarvelix::shell::gtk {

// Name of the web view's script message handler.
inline constexpr std::string_view kBridgeHandlerName = "host";

// The script. The host hands the page events and channel messages through
// its internal __deliver(kind, key, payloadText).
std::string_view bridge_script();

// Body for webkit_web_view_call_async_javascript_function with the arguments
// kind ("event" | "channel"), key (the event name or channel number) and
// payload (JSON text).
std::string_view deliver_function_body();

}  // namespace tarvelix::shell::gtk
