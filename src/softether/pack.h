#pragma once
// In-memory PACK: the ordered, named, typed elements of every request and
// reply of the VPN client's administration RPC, and the accessors the RPC
// operations use. Lookups take the first element of a name and never fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/digest.h"

namespace tarvelix::softether {

using core::Bytes;

// Wire type codes.
enum class PackValueType : std::uint32_t { int32 = 0, data = 1, str = 2, uni_str = 3, int64 = 4 };

class PackValue {
 public:
  static PackValue from_int(std::uint32_t value) { return PackValue(value); }
  static PackValue from_data(Bytes value) { return PackValue(std::move(value)); }
  static PackValue from_str(std::string value) { return PackValue(Str{std::move(value)}); }
  static PackValue from_unistr(std::string value) { return PackValue(UniStr{std::move(value)}); }
  static PackValue from_int64(std::uint64_t value) { return PackValue(value); }

  PackValueType type() const { return static_cast<PackValueType>(value_.index()); }

  // The value when it has that type, else nullptr.
  const std::uint32_t* as_int() const { return std::get_if<std::uint32_t>(&value_); }
  const std::uint64_t* as_int64() const { return std::get_if<std::uint64_t>(&value_); }
  const Bytes* as_data() const { return std::get_if<Bytes>(&value_); }
  // The text of a Str or a UniStr value.
  const std::string* as_text() const;

  bool operator==(const PackValue&) const = default;

 private:
  struct Str {
    std::string text;
    bool operator==(const Str&) const = default;
  };
  struct UniStr {
    std::string text;
    bool operator==(const UniStr&) const = default;
  };
  // Alternative index = wire type code.
  using Storage = std::variant<std::uint32_t, Bytes, Str, UniStr, std::uint64_t>;

  template <class T>
  explicit PackValue(T value) : value_(std::move(value)) {}

  Storage value_;
};

struct PackElement {
  std::string name;
  std::vector<PackValue> values;
  bool operator==(const PackElement&) const = default;
};

struct SoftEtherPack {
  std::vector<PackElement> elements;
  bool operator==(const SoftEtherPack&) const = default;
};

// Appends to the first element of that name whose first value has the same
// type; otherwise starts a new element at the end.
void pack_add(SoftEtherPack& pack, std::string_view name, PackValue value);

// First element of that name, or nullptr.
const PackElement* pack_find(const SoftEtherPack& pack, std::string_view name);

std::uint32_t pack_get_int(const SoftEtherPack& pack, std::string_view name);
std::uint32_t pack_get_int_at(const SoftEtherPack& pack, std::string_view name, std::size_t index);
std::uint64_t pack_get_int64(const SoftEtherPack& pack, std::string_view name);
std::string pack_get_str(const SoftEtherPack& pack, std::string_view name);
std::string pack_get_str_at(const SoftEtherPack& pack, std::string_view name, std::size_t index);
std::optional<Bytes> pack_get_data(const SoftEtherPack& pack, std::string_view name);

}  // namespace tarvelix::softether
