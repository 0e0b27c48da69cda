/*
 * Converts a registry tree to and from its JSON form, and keeps the text of each listed key so
 * that a change of a few keys need not rewrite or reload the whole section. Values are written in
 * a readable form or as hex digits and read back through the same type-dependent choice. A full
 * load and the reads of single keys both decode through Loader, so they accept the same content.
 * RegistrySectionText compares a new text with the kept one, collects the differing keys as
 * Changes, hands them to the tree and then refreshes its own texts. Its state is members_, the key
 * texts by folded path, and hive_starts_, the offsets of the hives. Since text() writes from
 * members_ alone, reset() or update() has to follow a change of the tree first.
 */
#include "platform/standin/registry_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/standin/json_members.h"
#include "platform/standin/json_text.h"
#include "platform/standin/kept_members.h"
#include "platform/windows/utf16.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// The document, the section and a hive stand above a key's member.
constexpr int hive_depth = 2;

constexpr std::array<std::pair<KeyPermissions, std::string_view>, 3> permission_names{{
    {KeyPermissions::full, "full"},
    {KeyPermissions::read_only, "read_only"},
    {KeyPermissions::none, "none"},
}};

// ---- data -> JSON --------------------------------------------------------

std::optional<std::u16string> utf16_units(const RegistryData& data) {
  // An odd byte count cannot be split into 16-bit units, so such data end up as hex digits.
  if (data.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    // The low byte comes first: the bytes 41 00 give the unit 0x0041, the letter A.
    units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  return units;
}

// Takes the most significant byte first and shifts it up as the others follow; for little-endian
// data that means walking from the end. The bytes 01 02 00 00 give 513 as little-endian and
// 16908288 as big-endian. More than 8 bytes would push the first ones out, so callers check the
// size beforehand.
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
  // The readable form does not show the final NUL, so data without one must not take it: the
  // difference would be lost on the way back. Only this last NUL is removed; earlier ones stay
  // part of the text.
  if (!units || units->empty() || units->back() != u'\0') return std::nullopt;
  units->pop_back();
  auto text = utf16_to_utf8(*units);
  // Units that have no UTF-8 form also fall back to hex digits.
  if (!text) return std::nullopt;
  return Json(*std::move(text));
}

// Each text ends with a NUL and one more NUL ends the list; any other form
// is kept as hex digits.
std::optional<Json> text_list_data(const RegistryData& data) {
  auto units = utf16_units(data);
  if (!units || units->empty() || units->back() != u'\0') return std::nullopt;
  units->pop_back();
  std::vector<std::string> texts;
  std::u16string_view rest = *units;
  // With the list's own NUL removed, each round takes one text and its NUL. The units a NUL b c
  // NUL NUL become "a" and "bc"; a single NUL gives an empty list.
  while (!rest.empty()) {
    const auto end = rest.find(u'\0');
    // The remaining text has no NUL of its own, so the data are not in the usual form and the
    // texts read so far are discarded.
    if (end == std::u16string_view::npos) return std::nullopt;
    auto text = utf16_to_utf8(rest.substr(0, end));
    if (!text) return std::nullopt;
    texts.push_back(*std::move(text));
    rest.remove_prefix(end + 1);
  }
  return Json(std::move(texts));
}

// The readable form of the data, or nullopt when only hex digits keep them exact.
std::optional<Json> readable_data(const RegistryValue& value) {
  switch (value.type) {
    case RegistryType::sz:
    case RegistryType::expand_sz: return text_data(value.data);
    case RegistryType::multi_sz: return text_list_data(value.data);
    case RegistryType::dword:
    case RegistryType::dword_big_endian:
      // A number does not tell how many bytes it came from, so a REG_DWORD holding 2 bytes, for
      // example, is kept as hex.
      if (value.data.size() != 4) return std::nullopt;
      return Json(number_from(value.data, value.type == RegistryType::dword_big_endian));
    case RegistryType::qword:
      if (value.data.size() != 8) return std::nullopt;
      return Json(number_from(value.data, false));
    // Types with no readable form, named or not, are left to hex digits; readable_from_json
    // refuses `data` for the same types.
    default: return std::nullopt;
  }
}

// Writes two lowercase digits per byte, high half first, so the byte 0x0A becomes "0a" and empty
// data an empty string.
std::string hex_text(const RegistryData& data) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for (const auto byte : data) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// ---- JSON -> data --------------------------------------------------------

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Accepts any 32-bit number, even one without a name, because type_codec writes nameless types as
// numbers. A string that is no known type name is refused, also when it consists of digits.
Result<RegistryType> type_from_json(const Json& json) {
  if (json.is_string()) {
    if (auto type = registry_type_from_name(json.get_ref<const std::string&>())) return *type;
  } else if (auto number = u32(json)) {
    return static_cast<RegistryType>(*number);
  }
  return std::unexpected(decode::invalid_value(json, "a type name such as `REG_SZ` or a type number"));
}

// Both cases are accepted although hex_text writes lowercase; signs, spaces and prefixes give
// nullopt.
std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The reverse of hex_text: "0aFF" gives the bytes 0x0A and 0xFF, and an empty string gives empty
// data.
Result<RegistryData> data_from_hex(const Json& json) {
  auto text = decode::text(json);
  if (!text) return std::unexpected(text.error());
  const auto refused = [&] { return std::unexpected(decode::invalid_value(json, "hexadecimal digit pairs")); };
  // This must come before the loop, which reads the digit at i + 1 without a check of its own.
  if (text->size() % 2 != 0) return refused();
  RegistryData data;
  for (std::size_t i = 0; i < text->size(); i += 2) {
    const auto high = hex_digit((*text)[i]);
    const auto low = hex_digit((*text)[i + 1]);
    if (!high || !low) return refused();
    data.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
  }
  return data;
}

// The reverse of readable_data, and the two must cover the same types: one that is written
// readably but not read here could be saved and then not loaded.
Result<RegistryValue> readable_from_json(RegistryType type, const Json& json) {
  switch (type) {
    case RegistryType::sz:
    case RegistryType::expand_sz: {
      auto text = decode::text(json);
      if (!text) return std::unexpected(text.error());
      RegistryValue value = RegistryValue::string(*text);
      // The value was built as a plain string, so the type asked for is put back; otherwise a
      // REG_EXPAND_SZ value would lose its type.
      value.type = type;
      return value;
    }
    case RegistryType::multi_sz: {
      auto texts = decode::text_list(json);
      if (!texts) return std::unexpected(texts.error());
      return RegistryValue::multi_string(*texts);
    }
    case RegistryType::dword:
    case RegistryType::dword_big_endian: {
      const auto number = u32(json);
      if (!number) return std::unexpected(number.error());
      return type == RegistryType::dword ? RegistryValue::dword(*number) : RegistryValue::dword_big_endian(*number);
    }
    case RegistryType::qword: {
      const auto number = u64(json);
      if (!number) return std::unexpected(number.error());
      return RegistryValue::qword(*number);
    }
    default:
      // The error tells the writer of the file which member to use; a type without a name is
      // called "this type".
      return std::unexpected(std::string(registry_type_name(type).value_or("this type")) + " data is written as `hex`");
  }
}

// ---- values and keys ----------------------------------------------------

// A value's members as written; which of data and hex is given decides.
struct ValueFields {
  RegistryType type{};
  std::optional<Json> data{};
  std::optional<Json> hex{};
};

// A type is written by its name, or by its number when it has none.
constexpr auto type_codec = core::codec(type_from_json, [](RegistryType type) -> Json {
  if (const auto name = registry_type_name(type)) return *name;
  return std::to_underlying(type);
});

// Passes a member through undecoded, since how `data` reads depends on the type, which is known
// only once the whole record is decoded.
Result<Json> kept(const Json& value) { return value; }

// Both `data` and `hex` may be absent as far as the record goes; registry_value_from_json checks
// that exactly one is there.
constexpr auto value_fields = core::fields(core::field("type", &ValueFields::type, type_codec, core::required),
                                           core::field("data", &ValueFields::data, kept, core::omissible),
                                           core::field("hex", &ValueFields::hex, kept, core::omissible));

// The decoder is built on the first call and shared afterwards; the language makes that first
// construction safe across threads.
const decode::RecordDecoder<ValueFields>& value_decoder() {
  static const auto decoder = stored_decoder<ValueFields>("RegistryValue", value_fields);
  return decoder;
}

}  // namespace

// Fills exactly one of `data` and `hex`, which is what registry_value_from_json demands.
Json registry_value_to_json(const RegistryValue& value) {
  ValueFields fields{.type = value.type};
  if (auto data = readable_data(value)) {
    fields.data = *std::move(data);
  } else {
    fields.hex = hex_text(value.data);
  }
  return core::record_json(fields, value_fields);
}

std::expected<RegistryValue, std::string> registry_value_from_json(const Json& json) {
  auto fields = value_decoder()(json);
  if (!fields) return std::unexpected(fields.error());
  // The two flags are equal when both members are given and when neither is, so one test refuses
  // both cases.
  if (fields->data.has_value() == fields->hex.has_value()) {
    return std::unexpected(std::string("a value needs exactly one of `data` and `hex`"));
  }
  if (fields->data) {
    auto value = readable_from_json(fields->type, *fields->data);
    if (!value) return std::unexpected("`data`: " + value.error());
    return value;
  }
  // Hex digits are taken for any type without a look at whether they suit it. That is how a REG_SZ
  // without its final NUL comes back unchanged.
  auto data = data_from_hex(*fields->hex);
  if (!data) return std::unexpected("`hex`: " + data.error());
  return RegistryValue{fields->type, *std::move(data)};
}

namespace {

// A key's members as written; its values are loaded into the tree in turn.
struct KeyFields {
  std::optional<Json> values;
  // When unset, nothing is set on the key; registry_key_to_json leaves it unset for full
  // permissions.
  std::optional<KeyPermissions> permissions;
};

// Checks only that the member is an object. Its entries are decoded later by Loader::load_values,
// which can name the value at fault.
Result<Json> value_map(const Json& value) {
  if (!value.is_object()) return std::unexpected(decode::invalid_type(value, "a map of values"));
  return value;
}

constexpr auto key_values = core::field("values", &KeyFields::values, value_map, core::omissible);
constexpr auto key_permissions =
    core::field("permissions", &KeyFields::permissions, named(permission_names), core::omissible);
// Read in this order, which is the order a refused member's error lists them
// in; a key is written with its permissions first.
constexpr auto key_fields = core::fields(key_values, key_permissions);
constexpr auto written_key_fields = core::fields(key_permissions, key_values);

const decode::RecordDecoder<KeyFields>& key_decoder() {
  static const auto decoder = stored_decoder<KeyFields>("RegistryKey", key_fields);
  return decoder;
}

// A key that holds nothing but subkeys comes back with its first subkey.
bool implied(const RegistryTree::Keys& keys, const std::string& folded, const KeyNode& node) {
  // Values or restricted permissions would be lost if the key were left out, so either one keeps
  // it listed.
  if (!node.values.empty() || node.permissions != KeyPermissions::full) return false;
  // The empty path is the hive itself, which needs no member of its own to exist.
  if (folded.empty()) return true;
  const std::string prefix = folded + '\\';
  // The map is sorted, so the first key at or after the prefix is a descendant if there is one.
  // The backslash in the prefix keeps "ab" from counting as a subkey of "a". A key with neither
  // content nor subkeys is not implied and is written as an empty object.
  const auto next = keys.lower_bound(prefix);
  return next != keys.end() && next->first.starts_with(prefix);
}

std::string describe_error(WindowsError error) {
  if (error == windows_errors::bad_pathname) return "the path has an empty key name";
  return "Windows error " + std::to_string(error.code);
}

// Builds a tree from keys given one at a time. It only collects the permissions; whoever uses it
// must apply them after the last key.
struct Loader {
  RegistryTree tree;
  std::vector<std::pair<KeyPath, KeyPermissions>> permissions;
  // Hive and folded path of each key listed so far. The tree cannot answer this, because a key may
  // already be there merely as the parent of an earlier one.
  std::set<std::pair<RegistryHive, std::string>> seen;

  Result<void> load_key(RegistryHive hive, const std::string& path, const Json& json) {
    const auto key = resolve_key({hive, path, RegistryView::bits_64});
    if (!key) return std::unexpected(describe_error(key.error()));
    std::string folded;
    // Each name is followed by a backslash, so the names "a" and "bc" cannot fold to the same text
    // as "ab" and "c". Folding makes two spellings of one key collide in `seen`.
    for (const auto& name : key->names) folded += fold_name(name) + '\\';
    if (!seen.emplace(hive, folded).second) {
      return std::unexpected(std::string("the key is listed more than once"));
    }
    auto fields = key_decoder()(json);
    if (!fields) return std::unexpected(fields.error());
    // The key is created before its members are looked at, so one listed as an empty object exists
    // after the load too.
    if (const auto created = tree.create(*key); !created) {
      return std::unexpected(describe_error(created.error()));
    }
    if (fields->values) {
      if (auto loaded = load_values(*key, *fields->values); !loaded) return loaded;
    }
    if (fields->permissions) permissions.emplace_back(*key, *fields->permissions);
    return {};
  }

  Result<void> load_values(const KeyPath& key, const Json& json) {
    for (const auto& [name, content] : json.items()) {
      const auto value = registry_value_from_json(content);
      if (!value) return std::unexpected("value " + in_quotes(name) + ": " + value.error());
      // Names that differ as JSON members can still be one value to the tree. As load_key lets a
      // key in only once, a value found here came from this same map.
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

// Returns nothing for an implied key. Full permissions and an empty set of values are omitted, as
// a load gives a key both by default.
std::optional<Json> registry_key_to_json(const RegistryTree::Keys& keys, const std::string& folded,
                                         const KeyNode& node) {
  if (implied(keys, folded, node)) return std::nullopt;
  KeyFields fields;
  if (node.permissions != KeyPermissions::full) fields.permissions = node.permissions;
  if (!node.values.empty()) {
    Json values = object_with_room(node.values.size());
    for (const auto& entry : node.values) {
      append_new_member(values, entry.name, registry_value_to_json(entry.value));
    }
    fields.values = std::move(values);
  }
  return core::record_json(fields, written_key_fields);
}

Json registry_to_json(const RegistryTree& tree) {
  Json section = Json::object();
  for (const RegistryHive hive : registry_hives) {
    const auto& keys = tree.keys(hive);
    Json keys_json = object_with_room(keys.size());
    for (const auto& [folded, node] : keys) {
      if (auto key = registry_key_to_json(keys, folded, node)) append_new_member(keys_json, node.path, *std::move(key));
    }
    section[std::string(registry_hive_name(hive))] = std::move(keys_json);
  }
  return section;
}

// The old offsets belong to a text that no longer matches, so they are dropped; hives_placed_in
// finds them again when needed.
void RegistrySectionText::reset(const RegistryTree& tree) {
  hive_starts_.reset();
  for (const RegistryHive hive : registry_hives) {
    auto& members = members_[std::to_underlying(hive)];
    members.clear();
    const auto& keys = tree.keys(hive);
    for (const auto& [folded, node] : keys) refresh(keys, members, folded);
  }
}

// Call it after the tree has changed, since it reads the key's new state from there. For the key
// a\b it refreshes the hive's root, a and a\b: creating b can make an empty a implied and remove
// its text, and deleting b can bring it back.
void RegistrySectionText::update(const RegistryTree& tree, const KeyPath& key) {
  auto& members = members_[std::to_underlying(key.hive)];
  const auto& keys = tree.keys(key.hive);
  // Keys below it that went with it (a deleted tree).
  const std::string prefix = descendant_prefix(folded_path(key));
  // The loop advances in its body because erase already returns the next member. Descendants that
  // still exist keep their text unrefreshed.
  for (auto member = members.lower_bound(prefix); member != members.end() && member->first.starts_with(prefix);) {
    member = keys.contains(member->first) ? std::next(member) : members.erase(member);
  }
  // The key and its parents, which a new or a last subkey makes implied or not.
  for (std::size_t depth = 0; depth <= key.names.size(); ++depth) refresh(keys, members, folded_path(key, depth));
}

void RegistrySectionText::text(const RegistryTree&, std::string& out) const {
  const auto start = out.size();
  HiveStarts starts{};
  ObjectAppender hives(out, hive_depth - 1);
  for (const RegistryHive hive : registry_hives) {
    hives.key(registry_hive_name(hive));
    // Offsets count from the start of the section, not of `out`, which may already hold other
    // text. At this point the lead is written and the hive's value comes next.
    starts[std::to_underlying(hive)] = out.size() - start;
    ObjectAppender keys(out, hive_depth);
    for (const auto& [folded, member] : members_[std::to_underlying(hive)]) keys.member(member);
    keys.end();
  }
  hives.end();
  hive_starts_ = starts;
}

// Tries the comparison with `kept` first and reads hive by hive when that fails. Returns nothing
// when neither way can read the text; otherwise the result also tells whether the tree caught up.
std::optional<SectionRead> RegistrySectionText::read(RegistryTree& tree, std::string_view text, std::string_view kept) {
  Changes changes;
  auto length = read_changed_keys(text, kept, changes);
  if (!length) {
    // The failed attempt may have collected some keys already; left in, they would be applied
    // twice.
    changes = {};
    std::vector<std::string_view> hives;
    for (const RegistryHive hive : registry_hives) hives.push_back(registry_hive_name(hive));
    HiveStarts starts{};
    length = read_named_members(text, hive_depth - 1, hives, [&](std::size_t index, std::string_view keys) {
      // `keys` is a view into `text`, so the distance between the two pointers is the hive's
      // offset.
      starts[index] = static_cast<std::size_t>(keys.data() - text.data());
      return read_hive(registry_hives[index], keys, changes);
    });
    if (length) hive_starts_ = starts;
  }
  if (!length) return std::nullopt;
  return SectionRead{*length, load_changes(tree, changes)};
}

// The tree is not touched until the edit has been read completely, so a false before the last line
// leaves it as it was.
bool RegistrySectionText::read_edit(RegistryTree& tree, std::string_view kept, const TextEdit& edit) {
  if (!hives_placed_in(kept)) return false;
  const auto edited = edited_members(kept, edit, hive_depth);
  Changes changes;
  if (!edited || !read_key_changes(edited->members, kept, std::span(&edited->change, 1), changes)) return false;
  // The hives after the edit moved by what it added or removed.
  const auto added = static_cast<std::ptrdiff_t>(edit.middle.size()) -
                     static_cast<std::ptrdiff_t>(kept.size() - edit.head - edit.tail);
  // With 100 characters kept, a head of 40, a tail of 50 and a middle of 25, the edit replaces 10
  // characters and adds 15: a hive at 30 stays and one at 60 moves to 75. The sum is signed
  // because an edit may also shorten the text.
  for (auto& start : *hive_starts_) {
    if (start > edit.head) start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start) + added);
  }
  return load_changes(tree, changes);
}

bool RegistrySectionText::load_changes(RegistryTree& tree, const Changes& changes) {
  if (changes.load_whole || !tree.load_changes(changes.keys)) return false;
  // The texts are refreshed after the tree has taken in all changes, because whether a parent is
  // listed depends on its subkeys. On the early return members_ stays as it was.
  for (const auto& [key, node] : changes.keys) update(tree, key);
  return true;
}

// Uses a Loader of its own, whose tree holds just this key and its parents. The reason for a
// failure is dropped here; the caller learns only that the key did not read.
std::optional<std::string> RegistrySectionText::read_key(RegistryHive hive, ReadMember& member, Changes& changes) {
  Loader loader;
  const auto key = resolve_key({hive, member.key, RegistryView::bits_64});
  if (!key || !loader.load_key(hive, member.key, member.value)) return std::nullopt;
  auto node = *loader.tree.node(*key);
  // The node is a copy outside any tree, so the permissions are set on it directly. The list has
  // one entry at most, as one key was loaded.
  for (const auto& [path, permissions] : loader.permissions) node.permissions = permissions;
  changes.keys.emplace_back(*key, std::move(node));
  return folded_path(*key);
}

// An entry without a node stands for a key that is no longer listed. If the path does not resolve,
// a whole load is requested instead of skipping the key.
void RegistrySectionText::drop_key(RegistryHive hive, const std::string& folded, Changes& changes) {
  // A folded path is a path of the same key.
  if (auto key = resolve_key({hive, folded, RegistryView::bits_64})) {
    changes.keys.emplace_back(*std::move(key), std::nullopt);
  } else {
    changes.load_whole = true;
  }
}

std::optional<std::size_t> RegistrySectionText::read_hive(RegistryHive hive, std::string_view text,
                                                          Changes& changes) const {
  const auto read = read_against_kept(
      text, hive_depth, members_[std::to_underlying(hive)],
      [&](ReadMember& member) { return read_key(hive, member, changes); },
      [&](const std::string& folded) { drop_key(hive, folded, changes); });
  if (!read) return std::nullopt;
  // The flag is only ever raised, so a request from an earlier hive is not lost; read_key_changes
  // does the same.
  if (read->load_whole) changes.load_whole = true;
  return read->length;
}

std::optional<RegistrySectionText::HiveStarts> RegistrySectionText::hive_starts_in(std::string_view kept) {
  // A line end and the indent of a hive's lead stand nowhere else: a
  // string's line ends are escaped, and keys stand deeper.
  HiveStarts starts{};
  std::size_t from = 0;
  for (const RegistryHive hive : registry_hives) {
    const auto lead = member_lead(registry_hive_name(hive), hive_depth - 1);
    const auto found = kept.find(lead, from);
    if (found == std::string_view::npos) return std::nullopt;
    // The search goes on behind the lead just found, so hives in another order than registry_hives
    // are not found. The recorded offset is the first character after the lead.
    from = found + lead.size();
    starts[std::to_underlying(hive)] = from;
  }
  return starts;
}

// Checks the known offsets against `kept` before they are used, since they may have been taken
// from a different text.
bool RegistrySectionText::hives_placed_in(std::string_view kept) const {
  if (!hive_starts_) hive_starts_ = hive_starts_in(kept);
  if (!hive_starts_) return false;
  for (const RegistryHive hive : registry_hives) {
    const auto lead = member_lead(registry_hive_name(hive), hive_depth - 1);
    const auto start = (*hive_starts_)[std::to_underlying(hive)];
    // The first comparison keeps the subtraction after it from wrapping below zero.
    if (start < lead.size() || kept.substr(start - lead.size(), lead.size()) != lead) return false;
  }
  return true;
}

// Replaces hive_starts_ only after all changes have been read. On failure the old offsets stay,
// and read() goes on to read the hives in full.
std::optional<std::size_t> RegistrySectionText::read_changed_keys(std::string_view text, std::string_view kept,
                                                                  Changes& changes) const {
  if (!hives_placed_in(kept)) return std::nullopt;
  const auto found = changed_members(text, kept, hive_depth);
  if (!found || !read_key_changes(text, kept, found->changes, changes)) return std::nullopt;
  // Where the hives now start in the text, each moved by the changes before it.
  HiveStarts moved = *hive_starts_;
  for (std::size_t index = 0; index < moved.size(); ++index) {
    for (const auto& change : found->changes) {
      // Compares with the offset in the kept text, not the moved one, because kept_end counts in
      // that text. Stopping here relies on the changes being in ascending order.
      if (change.kept_end > (*hive_starts_)[index]) break;
      // A change that turns 20 characters into 35 moves a hive from 300 to 315. One that turns 20
      // into 5 gives a difference below zero, which unsigned addition still carries to 285.
      moved[index] += (change.text_end - change.text_begin) - (change.kept_end - change.kept_begin);
    }
  }
  hive_starts_ = moved;
  return found->length;
}

// Needs hive_starts_ to be set, which both callers ensure through hives_placed_in.
bool RegistrySectionText::read_key_changes(std::string_view text, std::string_view kept,
                                           std::span<const ChangedMembers> found, Changes& changes) const {
  const auto& starts = *hive_starts_;
  // A change lies within one hive: the one that starts last before it.
  std::span<const ChangedMembers> rest = found;
  // Goes from the last hive to the first, each taking the changes behind its start off the end of
  // `rest`. With hives at 50 and 400 and changes at 60 and 410, the second hive takes 410 and the
  // first 60.
  for (std::size_t index = registry_hives.size(); index-- > 0;) {
    const auto first =
        std::ranges::find_if(rest, [&](const ChangedMembers& change) { return change.kept_begin > starts[index]; });
    const std::span<const ChangedMembers> in_hive(first, rest.end());
    rest = rest.first(static_cast<std::size_t>(first - rest.begin()));
    if (in_hive.empty()) continue;
    // The same index serves registry_hives, members_ and the starts, while other methods index by
    // the hive's underlying value. Both have to agree, so the order of registry_hives must follow
    // those values.
    const auto hive = registry_hives[index];
    const auto load_whole = read_changes_against_kept(
        text, kept, in_hive, hive_depth, members_[index],
        [&](const std::string& key) -> std::optional<std::string> {
          const auto path = resolve_key({hive, key, RegistryView::bits_64});
          return path ? std::optional(folded_path(*path)) : std::nullopt;
        },
        [&](ReadMember& member) { return read_key(hive, member, changes); },
        [&](const std::string& folded) { drop_key(hive, folded, changes); });
    // No result means the text could not be read, which ends the attempt; a true result means it
    // was read but needs a whole load.
    if (!load_whole) return false;
    if (*load_whole) changes.load_whole = true;
  }
  // Changes left over start before the first hive's content and so belong to no key.
  return rest.empty();
}

// Brings one key's text in line with the tree. A key that is gone and one that is implied are
// treated alike: neither has a member.
void RegistrySectionText::refresh(const RegistryTree::Keys& keys, Members& members, const std::string& folded) {
  // One level deeper than hive_depth, so that the text is indented for its place in the file and
  // can be copied there as it is.
  constexpr int key_depth = 3;
  const auto node = keys.find(folded);
  auto key = node == keys.end() ? std::nullopt : registry_key_to_json(keys, folded, node->second);
  if (key) {
    members.insert_or_assign(folded, member_text(node->second.path, json_text(*key, key_depth)));
  } else {
    members.erase(folded);
  }
}

// A null section gives an empty tree, while any other content that is not an object is an error.
// The first fault ends the load and no partial tree is returned.
std::expected<RegistryTree, std::string> registry_from_json(const Json& section) {
  if (section.is_null()) return RegistryTree{};
  if (!section.is_object()) return std::unexpected(decode::invalid_type(section, "a map of hives"));
  Loader loader;
  for (const auto& [hive_name, keys] : section.items()) {
    const auto hive = std::ranges::find(registry_hives, hive_name, registry_hive_name);
    if (hive == registry_hives.end()) {
      std::vector<std::string_view> names;
      for (const RegistryHive known : registry_hives) names.push_back(registry_hive_name(known));
      return std::unexpected(decode::unknown_variant(hive_name, names));
    }
    if (!keys.is_object()) {
      return std::unexpected(hive_name + ": " + decode::invalid_type(keys, "a map of keys by path"));
    }
    for (const auto& [path, key_json] : keys.items()) {
      if (auto loaded = loader.load_key(*hive, path, key_json); !loaded) {
        // An empty path is the hive itself, so the error then names the hive alone, without a
        // trailing backslash.
        return std::unexpected(hive_name + (path.empty() ? "" : "\\" + path) + ": " + loaded.error());
      }
    }
  }
  // Last, so that content below a read-only key can be loaded first.
  for (const auto& [key, permissions] : loader.permissions) {
    (void)loader.tree.set_permissions(key, permissions);
  }
  // The move is written out because a member of a local object is not moved on return by itself;
  // without it the whole tree would be copied.
  return std::move(loader.tree);
}

}  // namespace tarvelix::platform::standin
