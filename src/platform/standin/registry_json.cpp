#include "platform/standin/registry_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/windows/utf16.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

constexpr std::array<std::pair<KeyPermissions, std::string_view>, 3> permission_names{{
    {KeyPermissions::full, "full"},
    {KeyPermissions::read_only, "read_only"},
    {KeyPermissions::none, "none"},
}};

// ---- data -> JSON --------------------------------------------------------

std::optional<std::u16string> utf16_units(const RegistryData& data) {
  if (data.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  return units;
}

std::uint64_t number_from(const RegistryData& data, bool big_endian) {
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    number = (number << 8) | data[big_endian ? i : data.size() - 1 - i];
  }
  return number;
}

// One text with Windows' terminating NUL.
std::optional<Json> text_data(const RegistryData& data) {
  auto units = utf16_units(data);
  if (!units || units->empty() || units->back() != u'\0') return std::nullopt;
  units->pop_back();
  auto text = utf16_to_utf8(*units);
  if (!text) return std::nullopt;
  return Json(*std::move(text));
}

// Each text ends with a NUL and one more NUL ends the list; any other form
// is kept as "hex".
std::optional<Json> text_list_data(const RegistryData& data) {
  auto units = utf16_units(data);
  if (!units || units->empty() || units->back() != u'\0') return std::nullopt;
  units->pop_back();
  std::vector<std::string> texts;
  std::u16string_view rest = *units;
  while (!rest.empty()) {
    const auto end = rest.find(u'\0');
    if (end == std::u16string_view::npos) return std::nullopt;
    auto text = utf16_to_utf8(rest.substr(0, end));
    if (!text) return std::nullopt;
    texts.push_back(*std::move(text));
    rest.remove_prefix(end + 1);
  }
  return Json(std::move(texts));
}

// The readable form of the data, or nullopt when only "hex" keeps them exact.
std::optional<Json> readable_data(const RegistryValue& value) {
  switch (value.type) {
    case RegistryType::sz:
    case RegistryType::expand_sz:
      return text_data(value.data);
    case RegistryType::multi_sz:
      return text_list_data(value.data);
    case RegistryType::dword:
    case RegistryType::dword_big_endian:
      if (value.data.size() != 4) return std::nullopt;
      return Json(number_from(value.data, value.type == RegistryType::dword_big_endian));
    case RegistryType::qword:
      if (value.data.size() != 8) return std::nullopt;
      return Json(number_from(value.data, false));
    default:
      return std::nullopt;
  }
}

std::string hex_text(const RegistryData& data) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (const auto byte : data) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

}  // namespace

Json registry_value_to_json(const RegistryValue& value) {
  Json json = Json::object();
  if (const auto name = registry_type_name(value.type)) {
    json["type"] = *name;
  } else {
    json["type"] = std::to_underlying(value.type);
  }
  if (auto data = readable_data(value)) {
    json["data"] = *std::move(data);
  } else {
    json["hex"] = hex_text(value.data);
  }
  return json;
}

namespace {

std::string_view permissions_name(KeyPermissions permissions) {
  for (const auto& [known, name] : permission_names) {
    if (known == permissions) return name;
  }
  return "";
}

// A key that holds nothing but subkeys comes back with its first subkey.
bool implied(const RegistryTree::Keys& keys, const std::string& folded, const KeyNode& node) {
  if (!node.values.empty() || node.permissions != KeyPermissions::full) return false;
  if (folded.empty()) return true;
  const std::string prefix = folded + '\\';
  const auto next = keys.lower_bound(prefix);
  return next != keys.end() && next->first.starts_with(prefix);
}

// ---- JSON -> data --------------------------------------------------------

template <class T>
using Result = std::expected<T, std::string>;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

Result<RegistryType> type_from_json(const Json& json) {
  if (json.is_string()) {
    if (auto type = registry_type_from_name(json.get<std::string>())) return *type;
    return std::unexpected("unknown type " + in_quotes(json.get<std::string>()));
  }
  if (json.is_number_unsigned() &&
      json.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<RegistryType>(json.get<std::uint32_t>());
  }
  return std::unexpected(
      std::string("\"type\" must be a type name such as \"REG_SZ\" or a type number"));
}

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

Result<RegistryData> data_from_hex(const Json& json) {
  const std::string_view error = "\"hex\" must be a text of hexadecimal digit pairs";
  if (!json.is_string()) return std::unexpected(std::string(error));
  const auto& text = json.get_ref<const std::string&>();
  if (text.size() % 2 != 0) return std::unexpected(std::string(error));
  RegistryData data;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto high = hex_digit(text[i]);
    const auto low = hex_digit(text[i + 1]);
    if (!high || !low) return std::unexpected(std::string(error));
    data.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  return data;
}

Result<std::uint64_t> number_from_json(const Json& json, std::uint64_t max,
                                       std::string_view type_name) {
  if (json.is_number_unsigned() && json.get<std::uint64_t>() <= max) {
    return json.get<std::uint64_t>();
  }
  return std::unexpected(std::string(type_name) + " data must be a number from 0 to " +
                         std::to_string(max));
}

Result<RegistryValue> readable_from_json(RegistryType type, const Json& json) {
  const std::string_view type_name = registry_type_name(type).value_or("this type");
  switch (type) {
    case RegistryType::sz:
    case RegistryType::expand_sz: {
      if (!json.is_string()) {
        return std::unexpected(std::string(type_name) + " data must be a text");
      }
      RegistryValue value = RegistryValue::string(json.get<std::string>());
      value.type = type;
      return value;
    }
    case RegistryType::multi_sz: {
      const auto all_texts = [](const Json& list) {
        return std::ranges::all_of(list, [](const Json& item) { return item.is_string(); });
      };
      if (!json.is_array() || !all_texts(json)) {
        return std::unexpected(std::string(type_name) + " data must be a list of texts");
      }
      const auto texts = json.get<std::vector<std::string>>();
      return RegistryValue::multi_string(texts);
    }
    case RegistryType::dword:
    case RegistryType::dword_big_endian: {
      const auto number =
          number_from_json(json, std::numeric_limits<std::uint32_t>::max(), type_name);
      if (!number) return std::unexpected(number.error());
      const auto narrow = static_cast<std::uint32_t>(*number);
      return type == RegistryType::dword ? RegistryValue::dword(narrow)
                                         : RegistryValue::dword_big_endian(narrow);
    }
    case RegistryType::qword: {
      const auto number =
          number_from_json(json, std::numeric_limits<std::uint64_t>::max(), type_name);
      if (!number) return std::unexpected(number.error());
      return RegistryValue::qword(*number);
    }
    default:
      return std::unexpected(std::string(type_name) + " data must be given as \"hex\"");
  }
}

}  // namespace

std::expected<RegistryValue, std::string> registry_value_from_json(const Json& json) {
  if (!json.is_object() || !json.contains("type")) {
    return std::unexpected(
        std::string("a value must be an object with \"type\" and \"data\" or \"hex\""));
  }
  for (const auto& [member, _] : json.items()) {
    if (member != "type" && member != "data" && member != "hex") {
      return std::unexpected("unknown member " + in_quotes(member));
    }
  }
  const auto type = type_from_json(json.at("type"));
  if (!type) return std::unexpected(type.error());
  if (json.contains("data") == json.contains("hex")) {
    return std::unexpected(std::string("a value needs exactly one of \"data\" and \"hex\""));
  }
  if (json.contains("data")) return readable_from_json(*type, json.at("data"));
  auto data = data_from_hex(json.at("hex"));
  if (!data) return std::unexpected(data.error());
  return RegistryValue{*type, *std::move(data)};
}

namespace {

Result<KeyPermissions> permissions_from_json(const Json& json) {
  if (json.is_string()) {
    for (const auto& [permissions, name] : permission_names) {
      if (name == json.get_ref<const std::string&>()) return permissions;
    }
  }
  return std::unexpected(
      std::string("\"permissions\" must be \"full\", \"read_only\" or \"none\""));
}

std::string describe_error(WindowsError error) {
  if (error == windows_errors::bad_pathname) return "the path has an empty key name";
  return "Windows error " + std::to_string(error.code);
}

struct Loader {
  RegistryTree tree;
  std::vector<std::pair<KeyPath, KeyPermissions>> permissions;
  std::set<std::pair<RegistryHive, std::string>> seen;

  Result<void> load_key(RegistryHive hive, const std::string& path, const Json& json) {
    const auto key = resolve_key({hive, path, RegistryView::bits_64});
    if (!key) return std::unexpected(describe_error(key.error()));
    std::string folded;
    for (const auto& name : key->names) folded += fold_name(name) + '\\';
    if (!seen.emplace(hive, folded).second) {
      return std::unexpected(std::string("the key is listed more than once"));
    }
    if (!json.is_object()) {
      return std::unexpected(
          std::string("a key must be an object with \"values\" or \"permissions\""));
    }
    if (const auto created = tree.create(*key); !created) {
      return std::unexpected(describe_error(created.error()));
    }
    for (const auto& [member, content] : json.items()) {
      if (member == "values") {
        if (auto loaded = load_values(*key, content); !loaded) return loaded;
      } else if (member == "permissions") {
        const auto parsed = permissions_from_json(content);
        if (!parsed) return std::unexpected(parsed.error());
        permissions.emplace_back(*key, *parsed);
      } else {
        return std::unexpected("unknown member " + in_quotes(member));
      }
    }
    return {};
  }

  Result<void> load_values(const KeyPath& key, const Json& json) {
    if (!json.is_object()) return std::unexpected(std::string("\"values\" must be an object"));
    for (const auto& [name, content] : json.items()) {
      const auto value = registry_value_from_json(content);
      if (!value) return std::unexpected("value " + in_quotes(name) + ": " + value.error());
      if (tree.read(key, name)) {
        return std::unexpected("value " + in_quotes(name) + " is listed more than once");
      }
      if (const auto written = tree.write(key, name, *value); !written) {
        return std::unexpected("value " + in_quotes(name) + ": " + describe_error(written.error()));
      }
    }
    return {};
  }
};

}  // namespace

Json registry_to_json(const RegistryTree& tree) {
  Json section = Json::object();
  for (const RegistryHive hive : registry_hives) {
    Json keys_json = Json::object();
    const auto& keys = tree.keys(hive);
    for (const auto& [folded, node] : keys) {
      if (implied(keys, folded, node)) continue;
      Json key_json = Json::object();
      if (node.permissions != KeyPermissions::full) {
        key_json["permissions"] = permissions_name(node.permissions);
      }
      if (!node.values.empty()) {
        Json values = Json::object();
        for (const auto& entry : node.values) values[entry.name] = registry_value_to_json(entry.value);
        key_json["values"] = std::move(values);
      }
      keys_json[node.path] = std::move(key_json);
    }
    section[std::string(registry_hive_name(hive))] = std::move(keys_json);
  }
  return section;
}

std::expected<RegistryTree, std::string> registry_from_json(const Json& section) {
  if (section.is_null()) return RegistryTree{};
  if (!section.is_object()) {
    return std::unexpected(std::string("the registry must be an object of hives"));
  }
  Loader loader;
  for (const auto& [hive_name, keys] : section.items()) {
    const auto hive = std::ranges::find(registry_hives, hive_name, registry_hive_name);
    if (hive == registry_hives.end()) {
      return std::unexpected("unknown hive " + in_quotes(hive_name));
    }
    if (!keys.is_object()) {
      return std::unexpected(hive_name + " must be an object of keys");
    }
    for (const auto& [path, key_json] : keys.items()) {
      if (auto loaded = loader.load_key(*hive, path, key_json); !loaded) {
        return std::unexpected(hive_name + (path.empty() ? "" : "\\" + path) + ": " +
                               loaded.error());
      }
    }
  }
  // Last, so that content below a read-only key can be loaded first.
  for (const auto& [key, permissions] : loader.permissions) {
    (void)loader.tree.set_permissions(key, permissions);
  }
  return std::move(loader.tree);
}

}  // namespace tarvelix::platform::standin
