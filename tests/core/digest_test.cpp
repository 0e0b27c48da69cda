#include "core/digest.h"

#include <gtest/gtest.h>

namespace tarvelix::core {
namespace {

const std::string kTwoBlockText = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kMillionA(1'000'000, 'a');

struct DigestCase {
  std::string input;
  const char* expected;
};

TEST(Digest, Sha256KnownVectors) {
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kTwoBlockText, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex_lower(sha256(as_bytes(c.input))), c.expected) << c.input;
}

TEST(Digest, Sha256StreamMatchesInPiecesAndStartsOverAfterFinish) {
  Sha256Stream stream;
  std::string_view rest = kMillionA;
  for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
    auto n = std::min(piece, rest.size());
    stream.update(as_bytes(rest.substr(0, n)));
    rest.remove_prefix(n);
  }
  EXPECT_EQ(to_hex_lower(stream.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  stream.update(as_bytes("abc"));
  EXPECT_EQ(to_hex_lower(stream.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, Md5KnownVectors) {
  const DigestCase cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex_lower(md5(as_bytes(c.input))), c.expected) << c.input;
}

// The one-block, the two-block (56 bytes: padding needs a second block) and
// the many-block vectors.
TEST(Digest, Sha0KnownVectors) {
  const DigestCase cases[] = {
      {"abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
      {kTwoBlockText, "d2516ee1acfa5baf33dfc1c471e438449ef134c8"},
      {kMillionA, "3232affa48628a26653b5aaa44541fd90d690603"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex_lower(sha0(as_bytes(c.input))), c.expected) << c.input.size();
}

struct MacCase {
  std::string key;
  std::string data;
  const char* expected;
};

const std::string kBlockSizeKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";

TEST(Digest, HmacSha256Rfc4231) {
  const MacCase cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), kBlockSizeKeyText, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex_lower(hmac_sha256(as_bytes(c.key), as_bytes(c.data))), c.expected) << c.data;
  }
}

TEST(Digest, HmacMd5Rfc2202) {
  const MacCase cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(80, '\xaa'), kBlockSizeKeyText, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex_lower(hmac_md5(as_bytes(c.key), as_bytes(c.data))), c.expected) << c.data;
  }
}

TEST(Digest, Hex) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xab, 0xff};
  EXPECT_EQ(to_hex_lower(bytes), "000fabff");
  EXPECT_EQ(to_hex_upper(bytes), "000FABFF");
  EXPECT_EQ(to_hex_lower({}), "");
}

TEST(Digest, FillRandomFillsEveryByte) {
  std::array<std::uint8_t, 64> a{}, b{};
  fill_random(a);
  fill_random(b);
  EXPECT_NE(a, b);
  // With 64 random bytes, a zero tail of 16 would mean the tail was not filled.
  EXPECT_FALSE(std::all_of(a.end() - 16, a.end(), [](std::uint8_t x) { return x == 0; }));
}

}  // namespace
}  // namespace tarvelix::core
