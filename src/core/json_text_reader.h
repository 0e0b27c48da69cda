#pragma once
// Reading JSON text when the text itself matters: object members stay in
// order with their duplicates, and every value knows where it was written,
// so that errors end with " at line L column C". Used where a record comes
// from text (the runtime configuration) rather than from a Json value.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"

namespace tarvelix::core {

struct TextMember;

// Offsets are byte indexes into the text that was read.
struct TextValue {
  enum class Kind { scalar, object, array };

  Kind kind = Kind::scalar;
  Json scalar;                      // kind scalar
  std::vector<TextMember> members;  // kind object, in text order, duplicates kept
  std::vector<TextValue> elements;  // kind array
  std::size_t first = 0;            // first character
  std::size_t last = 0;             // last character: a container's closing brace or bracket

  // Where an error about this value is placed: the end of a scalar (where a
  // streaming reader notices it), the opening of a container.
  std::size_t error_offset() const { return kind == Kind::scalar ? last : first; }

  // The value as a Json; of repeated members the last one counts.
  Json json() const;
};

struct TextMember {
  std::string key;
  std::size_t key_last = 0;  // the key's closing quote
  TextValue value;
};

// Reads one JSON value, optionally surrounded by white space. Errors are
// the reader's reason with the position appended.
decode::Result<TextValue> read_json_text(std::string_view text);

// " at line L column C" for the character at `offset` of `text` (1-based
// line; the column counts bytes; at the end of the text, the last one).
std::string text_position(std::string_view text, std::size_t offset);

// Decodes a record from text with the rules of `decoder`, and besides them:
// a repeated member is "duplicate field `k`", an array longer than the
// record is "trailing characters", and every error carries its position.
template <class Record>
decode::Result<Record> decode_record_text(std::string_view text, const decode::RecordDecoder<Record>& decoder) {
  auto root = read_json_text(text);
  if (!root) return std::unexpected(std::move(root.error()));
  auto fail = [text](std::size_t offset, std::string reason) {
    return std::unexpected(std::move(reason) + text_position(text, offset));
  };

  typename decode::RecordDecoder<Record>::Walk walk(decoder);
  switch (root->kind) {
    case TextValue::Kind::object:
      for (const TextMember& member : root->members) {
        auto field = walk.member(member.key);
        if (!field) return fail(member.key_last, std::move(field.error()));
        if (!*field) continue;
        if (auto err = walk.read(**field, member.value.json())) return fail(member.value.error_offset(), *err);
      }
      if (auto err = walk.missing_field()) return fail(root->last, *err);
      return std::move(walk).take();
    case TextValue::Kind::array: {
      const auto& elements = root->elements;
      const std::size_t fields = decoder.field_count();
      for (std::size_t i = 0; i < elements.size() && i < fields; ++i) {
        if (auto err = walk.read(i, elements[i].json())) return fail(elements[i].error_offset(), *err);
      }
      if (auto err = walk.short_array(elements.size())) return fail(root->last, *err);
      if (elements.size() > fields) return fail(elements[fields].first, "trailing characters");
      return std::move(walk).take();
    }
    case TextValue::Kind::scalar: break;
  }
  return fail(root->error_offset(), decode::invalid_type(root->scalar, decoder.expectation()));
}

}  // namespace tarvelix::core
