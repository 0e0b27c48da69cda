#include "softether/pack.h"

namespace tarvelix::softether {

const std::string* PackValue::as_text() const {
  if (const auto* s = std::get_if<Str>(&value_)) return &s->text;
  if (const auto* u = std::get_if<UniStr>(&value_)) return &u->text;
  return nullptr;
}

void pack_add(SoftEtherPack& pack, std::string_view name, PackValue value) {
  for (auto& element : pack.elements) {
    if (element.name == name && !element.values.empty() && element.values.front().type() == value.type()) {
      element.values.push_back(std::move(value));
      return;
    }
  }
  pack.elements.push_back(PackElement{std::string(name), {std::move(value)}});
}

const PackElement* pack_find(const SoftEtherPack& pack, std::string_view name) {
  for (const auto& element : pack.elements)
    if (element.name == name) return &element;
  return nullptr;
}

namespace {

const PackValue* value_at(const SoftEtherPack& pack, std::string_view name, std::size_t index) {
  const PackElement* element = pack_find(pack, name);
  if (element == nullptr || index >= element->values.size()) return nullptr;
  return &element->values[index];
}

}  // namespace

std::uint32_t pack_get_int(const SoftEtherPack& pack, std::string_view name) { return pack_get_int_at(pack, name, 0); }

std::uint32_t pack_get_int_at(const SoftEtherPack& pack, std::string_view name, std::size_t index) {
  const PackValue* value = value_at(pack, name, index);
  const std::uint32_t* number = value != nullptr ? value->as_int() : nullptr;
  return number != nullptr ? *number : 0;
}

std::uint64_t pack_get_int64(const SoftEtherPack& pack, std::string_view name) {
  const PackValue* value = value_at(pack, name, 0);
  const std::uint64_t* number = value != nullptr ? value->as_int64() : nullptr;
  return number != nullptr ? *number : 0;
}

std::string pack_get_str(const SoftEtherPack& pack, std::string_view name) { return pack_get_str_at(pack, name, 0); }

std::string pack_get_str_at(const SoftEtherPack& pack, std::string_view name, std::size_t index) {
  const PackValue* value = value_at(pack, name, index);
  const std::string* text = value != nullptr ? value->as_text() : nullptr;
  return text != nullptr ? *text : std::string();
}

std::optional<Bytes> pack_get_data(const SoftEtherPack& pack, std::string_view name) {
  const PackValue* value = value_at(pack, name, 0);
  const Bytes* data = value != nullptr ? value->as_data() : nullptr;
  if (data == nullptr) return std::nullopt;
  return *data;
}

}  // namespace tarvelix::softether
