#pragma once
// The device model behind the fake's device exports, under its own lock.
// Every export first passes fake_ung::enter (counting, hangs, a forced
// false answer), then asks the model.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "usb/ung_sdk.h"

namespace fake_ung {

using Json = nlohmann::json;
using tarvelix::usb::sdk::Bool;
using tarvelix::usb::sdk::Variant;

// Runs `body` on the model with the lock held.
Bool with_model(const std::function<Bool(Json& model)>& body);

// Writes a scripted VALUE into `out`; its BOOL (false for a null VALUE).
Bool write_value(const Json& value, Variant* out);
// The text a key VARIANT carries.
std::string key_text(const Variant* key);
// "bstr:null", "bstr:\"text\"", "i4:5", "empty", ...
std::string describe(const Variant* value);

// Adds `arguments` to the history of `export_name`.
void note_arguments(std::string_view export_name, std::string arguments);

// The member, or null when `object` lacks it.
const Json& member(const Json& object, std::string_view key);

}  // namespace fake_ung
