#pragma once
// The error value with which a failed native operation answers the page:
// {"__native_log_error":1,"original":...,"error_id":... or null}.

#include <optional>
#include <string>

#include "core/json.h"

namespace tarvelix::core {

struct NativeLogError {
  Json original;                        // the operation's own error value
  std::optional<std::string> error_id;  // the logged error record's id
};

inline Json native_log_error_to_json(const NativeLogError& error) {
  Json out = Json::object();
  out["__native_log_error"] = 1;
  out["original"] = error.original;
  out["error_id"] = error.error_id ? Json(*error.error_id) : Json(nullptr);
  return out;
}

}  // namespace tarvelix::core
