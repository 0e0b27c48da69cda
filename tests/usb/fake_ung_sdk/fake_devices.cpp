/*
 * Keeps the scripted devices as one JSON value and, per export, a text of the arguments it was
 * called with. Exports reach the script through with_model, which runs their body under the
 * model's mutex, and turn parts of it into VARIANTs with write_value. note_arguments locks the
 * same mutex itself, and that mutex is not recursive, so a body given to with_model must call
 * neither of the two. fake_ung_script swaps the script and drops the recorded arguments in one
 * locked step.
 */
#include "fake_devices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "fake_devices_control.h"

namespace fake_ung {
namespace {

namespace sdk = tarvelix::usb::sdk;

// A host started as a process is scripted by a file, named in
// FAKE_UNG_SCRIPT, read when the library is first used.
Json initial_script() {
  const char* path = std::getenv("FAKE_UNG_SCRIPT");
  if (path == nullptr) return Json::object();
  std::ifstream file(path);
  // With exceptions off, a missing or malformed file parses to a discarded value, which is not an
  // object, so the model starts empty instead of throwing.
  auto parsed = Json::parse(file, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

struct Model {
  std::mutex mutex;
  Json script = initial_script();
  std::map<std::string, std::string, std::less<>> arguments;
};

Model& model() {
  static Model instance;
  return instance;
}

std::u16string units_of(const Json& units) {
  std::u16string out;
  for (const auto& unit : units) out.push_back(static_cast<char16_t>(unit.get<std::uint16_t>()));
  return out;
}

// UTF-8 to UTF-16 for the scripted texts (BMP and pairs; the scripts are ours).
std::u16string utf16_of(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length and the mask for its payload: C3 A9 has length 2, C3 & 1F is
    // 3, and (3 << 6) | 29 gives E9.
    const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? byte : byte & (0x3F >> (length - 1));
    for (int k = 1; k < length && i + k < text.size(); ++k) point = (point << 6) | (text[i + k] & 0x3F);
    i += length;
    if (point >= 0x10000) {
      // Above the BMP a point becomes a surrogate pair: 1F600 less 10000 is F600, whose upper bits
      // give D83D and lower ten bits DE00.
      point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(point));
    }
  }
  return out;
}

std::string utf8_of(std::u16string_view units) {
  std::string out;
  for (char16_t unit : units) {
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else {
      out += "\\u" + std::to_string(static_cast<unsigned>(unit));
    }
  }
  return out;
}

}  // namespace

Bool with_model(const std::function<Bool(Json& model)>& body) {
  std::lock_guard lock(model().mutex);
  return body(model().script);
}

Bool write_value(const Json& value, Variant* out) {
  if (value.is_null()) return 0;
  if (value.is_string()) {
    const auto text = value.get<std::string>();
    out->vt = sdk::kVtBstr;
    out->value.bstr = sdk::bstr_alloc(utf16_of(text));
    return 1;
  }
  if (value.contains("i4")) {
    out->vt = sdk::kVtI4;
    out->value.i4 = value["i4"].get<std::int32_t>();
  } else if (value.contains("ui2")) {
    out->vt = sdk::kVtUi2;
    out->value.ui2 = value["ui2"].get<std::uint16_t>();
  } else if (value.contains("i2")) {
    out->vt = 2;  // VT_I2, a kind the host does not expect anywhere
    // Clears the whole of i4 first, because the copy below fills only two of its bytes.
    out->value.i4 = 0;
    std::int16_t i2 = value["i2"].get<std::int16_t>();
    std::memcpy(&out->value, &i2, sizeof i2);
  } else if (value.contains("units")) {
    out->vt = sdk::kVtBstr;
    out->value.bstr = sdk::bstr_alloc(units_of(value["units"]));
  }
  // The answer is apart from the writing: with "ok" false, `out` has been filled all the same.
  return value.value("ok", true) ? 1 : 0;
}

std::string key_text(const Variant* key) {
  if (key == nullptr || key->vt != sdk::kVtBstr) return {};
  return utf8_of(sdk::bstr_units(key->value.bstr));
}

std::string describe(const Variant* value) {
  if (value == nullptr) return "null";
  switch (value->vt) {
    case sdk::kVtEmpty: return "empty";
    case sdk::kVtI4: return "i4:" + std::to_string(value->value.i4);
    case sdk::kVtBstr: return value->value.bstr == nullptr ? "bstr:null" : "bstr:\"" + key_text(value) + "\"";
    default: return "vt:" + std::to_string(value->vt);
  }
}

void note_arguments(std::string_view export_name, std::string arguments) {
  std::lock_guard lock(model().mutex);
  auto& history = model().arguments[std::string(export_name)];
  if (!history.empty()) history += ';';
  history += arguments;
}

const Json& member(const Json& object, std::string_view key) {
  // Static, so that the reference outlives the call when nothing is found. A found member lies
  // inside `object` and may be used only while the model's lock is held.
  static const Json none;
  if (!object.is_object()) return none;
  auto found = object.find(key);
  return found == object.end() ? none : *found;
}

}  // namespace fake_ung

extern "C" {

int fake_ung_script(const char* json) {
  auto parsed = fake_ung::Json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return 0;
  std::lock_guard lock(fake_ung::model().mutex);
  fake_ung::model().script = std::move(parsed);
  fake_ung::model().arguments.clear();
  return 1;
}

std::size_t fake_ung_arguments(const char* export_name, char* out, std::size_t size) {
  std::lock_guard lock(fake_ung::model().mutex);
  auto found = fake_ung::model().arguments.find(export_name);
  const std::string text = found == fake_ung::model().arguments.end() ? std::string() : found->second;
  if (size > 0) {
    // One byte is kept for the NUL: a text of 5 bytes with `size` 5 is cut to 4, and the returned
    // 5 tells the caller so.
    const auto copied = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), copied);
    out[copied] = '\0';
  }
  return text.size();
}
}
