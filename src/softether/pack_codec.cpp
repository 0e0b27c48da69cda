#include "softether/pack_codec.h"

#include <optional>

#include "core/utf8.h"

namespace tarvelix::softether {
namespace {

std::size_t encoded_value_size(const PackValue& value) {
  switch (value.type()) {
    case PackValueType::int32: return 4;
    case PackValueType::int64: return 8;
    case PackValueType::data: return 4 + value.as_data()->size();
    case PackValueType::str: return 4 + value.as_text()->size();
    case PackValueType::uni_str: return 4 + value.as_text()->size() + 1;
  }
  return 0;
}

// Checks every element in order and sums the body size, so the writer can
// reserve once and never produces half a body.
std::expected<std::size_t, std::string> checked_body_size(const SoftEtherPack& pack) {
  std::size_t size = 4;
  for (const auto& element : pack.elements) {
    if (element.values.empty()) return std::unexpected("SoftEther PACK element '" + element.name + "' has no values");
    size += 4 + element.name.size() + 4 + 4;
    const PackValueType type = element.values.front().type();
    for (const auto& value : element.values) {
      if (value.type() != type)
        return std::unexpected("SoftEther PACK element '" + element.name + "' mixed value types");
      size += encoded_value_size(value);
    }
  }
  return size;
}

class Writer {
 public:
  explicit Writer(std::size_t capacity) { out_.reserve(capacity); }

  void u32(std::uint64_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  void u64(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  template <class Container>
  void raw(const Container& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

  void value(const PackValue& v) {
    switch (v.type()) {
      case PackValueType::int32: u32(*v.as_int()); break;
      case PackValueType::int64: u64(*v.as_int64()); break;
      case PackValueType::data:
        u32(v.as_data()->size());
        raw(*v.as_data());
        break;
      case PackValueType::str:
        u32(v.as_text()->size());
        raw(*v.as_text());
        break;
      case PackValueType::uni_str:
        u32(v.as_text()->size() + 1);
        raw(*v.as_text());
        out_.push_back(0);
        break;
    }
  }

  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

constexpr const char* kTruncated = "unexpected end of SoftEther PACK";

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  std::optional<std::uint32_t> u32() {
    if (remaining() < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += 4;
    return v;
  }
  std::optional<std::uint64_t> u64() {
    if (remaining() < 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | bytes_[pos_ + i];
    pos_ += 8;
    return v;
  }
  std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
    if (remaining() < n) return std::nullopt;
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::string as_string(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::expected<PackValue, std::string> read_value(Reader& in, PackValueType type) {
  if (type == PackValueType::int32) {
    auto v = in.u32();
    if (!v) return std::unexpected(kTruncated);
    return PackValue::from_int(*v);
  }
  if (type == PackValueType::int64) {
    auto v = in.u64();
    if (!v) return std::unexpected(kTruncated);
    return PackValue::from_int64(*v);
  }
  auto length = in.u32();
  if (!length) return std::unexpected(kTruncated);
  auto bytes = in.take(*length);
  if (!bytes) return std::unexpected(kTruncated);
  if (type == PackValueType::data) return PackValue::from_data(Bytes(bytes->begin(), bytes->end()));
  if (type == PackValueType::str) {
    std::string value = as_string(*bytes);
    if (auto err = core::utf8_error_text(value)) return std::unexpected("invalid SoftEther string value: " + *err);
    return PackValue::from_str(std::move(value));
  }
  // UniStr: one terminating zero is dropped when present; its absence is tolerated.
  auto text = *bytes;
  if (!text.empty() && text.back() == 0) text = text.first(text.size() - 1);
  std::string value = as_string(text);
  if (auto err = core::utf8_error_text(value)) return std::unexpected("invalid SoftEther unicode string: " + *err);
  return PackValue::from_unistr(std::move(value));
}

std::expected<PackElement, std::string> read_element(Reader& in) {
  auto name_length = in.u32();
  if (!name_length) return std::unexpected(kTruncated);
  if (*name_length == 0) return std::unexpected("invalid empty SoftEther string length");
  auto name = in.take(*name_length - 1);
  if (!name) return std::unexpected(kTruncated);
  std::string name_text = as_string(*name);
  if (auto err = core::utf8_error_text(name_text)) return std::unexpected("invalid SoftEther ansi string: " + *err);
  auto type_code = in.u32();
  if (!type_code) return std::unexpected(kTruncated);
  if (*type_code > 4) return std::unexpected("unsupported SoftEther PACK value type: " + std::to_string(*type_code));
  auto count = in.u32();
  if (!count) return std::unexpected(kTruncated);

  PackElement element{std::move(name_text), {}};
  const auto type = static_cast<PackValueType>(*type_code);
  // Reserve no more than the bytes left can hold (every value takes 4 bytes or more).
  element.values.reserve(std::min<std::size_t>(*count, in.remaining() / 4));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto value = read_value(in, type);
    if (!value) return std::unexpected(std::move(value.error()));
    element.values.push_back(std::move(*value));
  }
  return element;
}

}  // namespace

std::expected<Bytes, std::string> encode_pack(const SoftEtherPack& pack, std::size_t max_size) {
  auto size = checked_body_size(pack);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size > max_size) return std::unexpected("SoftEther PACK exceeds max size");
  Writer out(*size);
  out.u32(pack.elements.size());
  for (const auto& element : pack.elements) {
    out.u32(element.name.size() + 1);
    out.raw(element.name);
    out.u32(static_cast<std::uint32_t>(element.values.front().type()));
    out.u32(element.values.size());
    for (const auto& value : element.values) out.value(value);
  }
  return out.take();
}

std::expected<SoftEtherPack, std::string> decode_pack(std::span<const std::uint8_t> body) {
  Reader in(body);
  auto count = in.u32();
  if (!count) return std::unexpected(kTruncated);
  SoftEtherPack pack;
  // Every element takes 12 bytes or more.
  pack.elements.reserve(std::min<std::size_t>(*count, in.remaining() / 12));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto element = read_element(in);
    if (!element) return std::unexpected(std::move(element.error()));
    pack.elements.push_back(std::move(*element));
  }
  if (!in.at_end()) return std::unexpected("trailing bytes in SoftEther PACK");
  return pack;
}

}  // namespace tarvelix::softether
