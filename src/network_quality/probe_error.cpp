/*
 * Turns an error value into JSON for the page and into a text for the logs, and puts a socket
 * error's text under a code chosen by the caller.
 */
#include "network_quality/probe_error.h"

#include "core/debug_text.h"

namespace tarvelix::network_quality {

core::Json error_value_to_json(const ProbeError& error) {
  core::Json json = core::Json::object();
  json["code"] = error.code;
  json["message"] = error.message;
  return json;
}

std::string debug_rendering(const ProbeError& error) {
  return "TestError { code: " + core::debug_quoted(error.code) + ", message: " + core::debug_quoted(error.message) +
         " }";
}

ProbeError probe_error_from_io(std::string code, const platform::SocketError& error) {
  return ProbeError{std::move(code), error.text()};
}

}  // namespace tarvelix::network_quality
