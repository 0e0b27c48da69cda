#include <gtest/gtest.h>

#include <random>

#include "softether/pack.h"
#include "softether/pack_codec.h"

namespace tarvelix::softether {
namespace {

Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(PackCodec, EncodesTheFunctionNameExampleByteForByte) {
  SoftEtherPack pack;
  pack_add(pack, "function_name", PackValue::from_str("GetClientVersion"));
  const Bytes expected = concat({hex("00000001 0000000E"), text_bytes("function_name"),
                                 hex("00000002 00000001 00000010"), text_bytes("GetClientVersion")});
  auto encoded = encode_pack(pack);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->size(), 49u);
  EXPECT_EQ(*encoded, expected);
  EXPECT_EQ(decode_pack(expected), pack);
}

TEST(PackCodec, EncodesEveryValueTypeByItsLayout) {
  SoftEtherPack pack;
  pack_add(pack, "u", PackValue::from_unistr("ab"));
  pack_add(pack, "i", PackValue::from_int(0x01020304));
  pack_add(pack, "i", PackValue::from_int(5));
  pack_add(pack, "d", PackValue::from_data({0xFF, 0x00}));
  pack_add(pack, "q", PackValue::from_int64(0x0102030405060708ull));
  const Bytes expected = concat({
      hex("00000004"),
      hex("00000002 75 00000003 00000001 00000003 616200"),
      hex("00000002 69 00000000 00000002 01020304 00000005"),
      hex("00000002 64 00000001 00000001 00000002 FF00"),
      hex("00000002 71 00000004 00000001 0102030405060708"),
  });
  EXPECT_EQ(encode_pack(pack), expected);
  EXPECT_EQ(decode_pack(expected), pack);
}

TEST(PackCodec, EmptyPackIsFourZeroBytes) {
  EXPECT_EQ(encode_pack({}), hex("00000000"));
  EXPECT_EQ(decode_pack(hex("00000000")), SoftEtherPack{});
}

TEST(PackCodec, EncoderRefusesElementsItCannotWrite) {
  SoftEtherPack empty_element{{PackElement{"Hub", {}}}};
  EXPECT_EQ(encode_pack(empty_element).error(), "SoftEther PACK element 'Hub' has no values");

  SoftEtherPack mixed{{PackElement{"Mixed", {PackValue::from_int(1), PackValue::from_str("x")}}}};
  EXPECT_EQ(encode_pack(mixed).error(), "SoftEther PACK element 'Mixed' mixed value types");

  // The first bad element in order is reported, even when the body is also too big.
  SoftEtherPack both{{PackElement{"Big", {PackValue::from_data(Bytes(64))}}, PackElement{"Empty", {}}}};
  EXPECT_EQ(encode_pack(both, 16).error(), "SoftEther PACK element 'Empty' has no values");
}

TEST(PackCodec, EncoderEnforcesTheSizeLimit) {
  SoftEtherPack pack;
  pack_add(pack, "d", PackValue::from_data(Bytes(100)));
  const std::size_t exact = encode_pack(pack)->size();
  EXPECT_TRUE(encode_pack(pack, exact));
  EXPECT_EQ(encode_pack(pack, exact - 1).error(), "SoftEther PACK exceeds max size");
  EXPECT_EQ(kPackMaxSize, 536870912u);
}

struct DecodeFailure {
  const char* label;
  Bytes body;
  std::string error;
};

class PackDecodeFailures : public ::testing::TestWithParam<DecodeFailure> {};

TEST_P(PackDecodeFailures, FailWithTheirText) {
  auto decoded = decode_pack(GetParam().body);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), GetParam().error);
}

const std::string kTruncated = "unexpected end of SoftEther PACK";

INSTANTIATE_TEST_SUITE_P(
    Table, PackDecodeFailures,
    ::testing::Values(
        DecodeFailure{"three_bytes", hex("000000"), kTruncated},
        DecodeFailure{"missing_element", hex("00000001"), kTruncated},
        DecodeFailure{"name_past_end", hex("00000001 00000005 6162"), kTruncated},
        DecodeFailure{"missing_type", hex("00000001 00000002 61"), kTruncated},
        DecodeFailure{"missing_count", hex("00000001 00000002 61 00000000"), kTruncated},
        DecodeFailure{"int_past_end", hex("00000001 00000002 61 00000000 00000001 0102"), kTruncated},
        DecodeFailure{"int64_past_end", hex("00000001 00000002 61 00000004 00000001 01020304"), kTruncated},
        DecodeFailure{"data_past_end", hex("00000001 00000002 61 00000001 00000001 00000003 0102"), kTruncated},
        // A forged count is not trusted: the bytes run out long before 4 billion values.
        DecodeFailure{"forged_value_count", hex("00000001 00000002 61 00000000 FFFFFFFF 00000001"), kTruncated},
        DecodeFailure{"forged_element_count", hex("FFFFFFFF 00000002 61 00000000 00000000"), kTruncated},
        DecodeFailure{"forged_data_length", hex("00000001 00000002 61 00000001 00000001 FFFFFFFF 00"), kTruncated},
        DecodeFailure{"empty_name_length", hex("00000001 00000000"), "invalid empty SoftEther string length"},
        DecodeFailure{"name_not_utf8", hex("00000001 00000003 61FF 00000000 00000000"),
                      "invalid SoftEther ansi string: invalid utf-8 sequence of 1 bytes from index 1"},
        DecodeFailure{"type_5", hex("00000001 00000002 61 00000005 00000000"),
                      "unsupported SoftEther PACK value type: 5"},
        DecodeFailure{"type_huge", hex("00000001 00000002 61 FFFFFFFF 00000000"),
                      "unsupported SoftEther PACK value type: 4294967295"},
        DecodeFailure{"str_overlong", hex("00000001 00000002 61 00000002 00000001 00000002 C0AF"),
                      "invalid SoftEther string value: invalid utf-8 sequence of 1 bytes from index 0"},
        DecodeFailure{"str_bad_third_byte", hex("00000001 00000002 61 00000002 00000001 00000004 41E282 41"),
                      "invalid SoftEther string value: invalid utf-8 sequence of 2 bytes from index 1"},
        DecodeFailure{"str_cut_sequence", hex("00000001 00000002 61 00000002 00000001 00000003 41F09F"),
                      "invalid SoftEther string value: incomplete utf-8 byte sequence from index 1"},
        DecodeFailure{"unistr_surrogate", hex("00000001 00000002 61 00000003 00000001 00000004 EDA08000"),
                      "invalid SoftEther unicode string: invalid utf-8 sequence of 1 bytes from index 0"},
        DecodeFailure{"unistr_cut_before_terminator", hex("00000001 00000002 61 00000003 00000001 00000003 62E200"),
                      "invalid SoftEther unicode string: incomplete utf-8 byte sequence from index 1"},
        DecodeFailure{"trailing_byte", hex("00000000 00"), "trailing bytes in SoftEther PACK"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PackCodec, DecoderEdgeForms) {
  // Name length 1 is the empty name; a value count of 0 keeps the element.
  auto empty = decode_pack(hex("00000001 00000001 00000000 00000000"));
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->elements.size(), 1u);
  EXPECT_EQ(empty->elements[0].name, "");
  EXPECT_TRUE(empty->elements[0].values.empty());
  EXPECT_EQ(pack_get_int(*empty, ""), 0u);
  EXPECT_EQ(pack_get_str(*empty, ""), "");

  // UniStr: length 0; an inner zero before the terminator; no terminator at all.
  auto unistrs = decode_pack(hex("00000001 00000002 75 00000003 00000003 00000000 00000004 61620000 00000002 6162"));
  ASSERT_TRUE(unistrs);
  EXPECT_EQ(pack_get_str_at(*unistrs, "u", 0), "");
  EXPECT_EQ(pack_get_str_at(*unistrs, "u", 1), std::string("ab\0", 3));
  EXPECT_EQ(pack_get_str_at(*unistrs, "u", 2), "ab");
}

TEST(PackAccessors, FollowTheFirstElementOfAName) {
  SoftEtherPack pack;
  pack_add(pack, "Name", PackValue::from_str("text"));
  pack_add(pack, "Name", PackValue::from_int(7));  // another type: a second element
  ASSERT_EQ(pack.elements.size(), 2u);
  EXPECT_EQ(pack_get_int(pack, "Name"), 0u);
  EXPECT_EQ(pack_get_str(pack, "Name"), "text");
  EXPECT_EQ(pack_get_int(pack, "name"), 0u);  // case-sensitive

  for (const char* device : {"a", "b", "c"}) pack_add(pack, "DeviceName", PackValue::from_str(device));
  ASSERT_EQ(pack.elements.size(), 3u);
  EXPECT_EQ(pack.elements[2].values.size(), 3u);
  EXPECT_EQ(pack_get_str_at(pack, "DeviceName", 2), "c");
  EXPECT_EQ(pack_get_str_at(pack, "DeviceName", 3), "");

  pack_add(pack, "Uni", PackValue::from_unistr("wide"));
  pack_add(pack, "Big", PackValue::from_int64(9));
  pack_add(pack, "Key", PackValue::from_data({1, 2}));
  EXPECT_EQ(pack_get_str(pack, "Uni"), "wide");
  EXPECT_EQ(pack_get_int(pack, "Big"), 0u);  // no conversion from Int64
  EXPECT_EQ(pack_get_int64(pack, "Big"), 9u);
  EXPECT_EQ(pack_get_int64(pack, "Name"), 0u);
  EXPECT_EQ(pack_get_data(pack, "Key"), (Bytes{1, 2}));
  EXPECT_EQ(pack_get_data(pack, "Uni"), std::nullopt);
  EXPECT_EQ(pack_get_int_at(pack, "Missing", 0), 0u);
}

TEST(PackAccessors, AddSkipsAnEmptyElementOfTheSameName) {
  SoftEtherPack pack{{PackElement{"x", {}}}};
  pack_add(pack, "x", PackValue::from_int(1));
  ASSERT_EQ(pack.elements.size(), 2u);
  EXPECT_TRUE(pack.elements[0].values.empty());
}

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"a", "Z", "0", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                                  ""};
  std::string out;
  const int n = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < n; ++i) out += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
  return out;
}

PackValue random_value(std::mt19937& rng, PackValueType type) {
  switch (type) {
    case PackValueType::int32: return PackValue::from_int(static_cast<std::uint32_t>(rng()));
    case PackValueType::int64: return PackValue::from_int64((std::uint64_t{rng()} << 32) | rng());
    case PackValueType::str: return PackValue::from_str(random_text(rng));
    case PackValueType::uni_str: return PackValue::from_unistr(random_text(rng));
    case PackValueType::data: {
      Bytes data(std::uniform_int_distribution<std::size_t>(0, 40)(rng));
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      return PackValue::from_data(std::move(data));
    }
  }
  return PackValue::from_int(0);
}

TEST(PackCodec, RandomPacksSurviveEncodeAndDecode) {
  std::mt19937 rng(20240607);
  for (int round = 0; round < 300; ++round) {
    SoftEtherPack pack;
    const int elements = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int e = 0; e < elements; ++e) {
      const auto type = static_cast<PackValueType>(std::uniform_int_distribution<int>(0, 4)(rng));
      PackElement element{random_text(rng), {}};
      const int values = std::uniform_int_distribution<int>(1, 5)(rng);
      for (int v = 0; v < values; ++v) element.values.push_back(random_value(rng, type));
      pack.elements.push_back(std::move(element));
    }
    auto encoded = encode_pack(pack);
    ASSERT_TRUE(encoded) << encoded.error();
    auto decoded = decode_pack(*encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(*decoded, pack) << "round " << round;
  }
}

}  // namespace
}  // namespace tarvelix::softether
