#include "network_quality/test_error.h"

#include <system_error>

#include "core/debug_text.h"

namespace tarvelix::network_quality {

core::Json error_value_to_json(const TestError& error) {
  core::Json json = core::Json::object();
  json["code"] = error.code;
  json["message"] = error.message;
  return json;
}

std::string debug_rendering(const TestError& error) {
  return "TestError { code: " + core::debug_quoted(error.code) +
         ", message: " + core::debug_quoted(error.message) + " }";
}

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

TestError probe_error_from_io(std::string code, int error_number) {
  return TestError{std::move(code), system_error_text(error_number)};
}

}  // namespace tarvelix::network_quality
