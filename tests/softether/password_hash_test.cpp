/*
 * Pins down how a 20-byte password hash is picked out of client configuration text. PasswordLine
 * feeds strings straight to find_password_line, while the PasswordFileTest cases put files on an
 * in-memory disk and let read_client_password_hash search them. The rule both share is that a line
 * of the wrong kind or size is passed over, but a value that is not valid Base64 ends the search
 * at once. When the search yields nothing, the result is the SHA-0 hash of the empty password.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/digest.h"
#include "platform/file_system.h"
#include "platform/standin/memory_file_system.h"
#include "platform/testing/memory_environment.h"
#include "softether/password_hash.h"

namespace tarvelix::softether {
namespace {

// Base64 of 20 bytes 0x01..0x14 and of 16 bytes.
constexpr const char* kHash20 = "AQIDBAUGBwgJCgsMDQ4PEBESExQ=";
constexpr const char* kHash16 = "AAAAAAAAAAAAAAAAAAAAAA==";

std::string hash20_hex() { return "0102030405060708090a0b0c0d0e0f1011121314"; }

using Outcome = PasswordLineSearch::Outcome;

// A 16-byte value is skipped and the next line is tried, whereas bad Base64 gives invalid even
// with a good line after it. In the non-canonical case the last group is "ExR=": R is 17, binary
// 010001, and its low two bits belong to no byte, so they must be zero as in Q, 16.
TEST(PasswordLine, RecognisesOnlyTheExactPrefix) {
  const std::string line = std::string("byte EncryptedPassword ") + kHash20;
  const std::pair<std::string, Outcome> cases[] = {
      {line, Outcome::found},
      {"\t\t" + line + "  \r", Outcome::found},
      {"declare root\n{\n\t" + line + "\n}", Outcome::found},
      {"\xE2\x80\x83" + line, Outcome::found},  // Unicode white space before the line
      {std::string("Byte EncryptedPassword ") + kHash20, Outcome::not_found},
      {std::string("byte  EncryptedPassword ") + kHash20, Outcome::not_found},
      {"byte EncryptedPassword", Outcome::not_found},
      {std::string("byte EncryptedPassword ") + kHash16, Outcome::not_found},
      {std::string("byte EncryptedPassword ") + kHash16 + "\nbyte EncryptedPassword " + kHash20, Outcome::found},
      {"byte EncryptedPassword not*base64\nbyte EncryptedPassword " + std::string(kHash20), Outcome::invalid},
      {"byte EncryptedPassword AQIDBAUGBwgJCgsMDQ4PEBESExR=", Outcome::invalid},  // not canonical
      {"byte EncryptedPassword AQIDBAUGBwgJCgsMDQ4PEBESExQ", Outcome::invalid},   // padding missing
  };
  for (const auto& [text, outcome] : cases) {
    const auto search = find_password_line(text);
    EXPECT_EQ(search.outcome, outcome) << text;
    // The hash is compared only for found; the other outcomes promise nothing about it.
    if (outcome == Outcome::found) {
      EXPECT_EQ(core::to_hex_lower(search.hash), hash20_hex()) << text;
    }
  }
}

class PasswordFileTest : public ::testing::Test {
 protected:
  void write(const std::string& path, const std::string& content) {
    const auto folder = path.substr(0, path.rfind('\\'));
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(platform::create_folders(files, folder));
    ASSERT_TRUE(files.write_file(path, content));
  }

  // Without an argument the variable stays unset rather than empty. Each call builds a new
  // environment, but the files persist between calls of one test.
  PasswordHash read(std::optional<std::string> program_data = std::nullopt) {
    std::map<std::string, std::string> variables;
    if (program_data) variables["ProgramData"] = *program_data;
    return read_client_password_hash(*platform::make_memory_environment(std::move(variables)), files);
  }

  platform::standin::MemoryFileSystem files{"CD"};
};

const std::string kLine20 = std::string("byte EncryptedPassword ") + kHash20 + "\n";

TEST_F(PasswordFileTest, ProgramDataFolderComesFirst) {
  write("D:\\Data\\OstrevanClient\\vpn_client.config", kLine20);
  // This value decodes to 16 bytes, so the expected hash can come only from the ProgramData
  // folder.
  write("C:\\SoftEtherClient\\vpn_client.config", "byte EncryptedPassword " + std::string(kHash16) + "\n");
  EXPECT_EQ(core::to_hex_lower(read("D:\\Data")), hash20_hex());
  // A trailing backslash in the variable must lead to the same file.
  EXPECT_EQ(core::to_hex_lower(read("D:\\Data\\")), hash20_hex());
}

TEST_F(PasswordFileTest, FilesWithoutAHashAreSkipped) {
  write("C:\\ProgramData\\OstrevanClient\\vpn_client.config", "declare root\n{\n}\n");
  write("C:\\SoftEtherClient\\vpn_client.config", kLine20);
  EXPECT_EQ(core::to_hex_lower(read()), hash20_hex());
}

TEST_F(PasswordFileTest, NonUtf8FileIsSkipped) {
  // 0xFF and 0xFE cannot occur in UTF-8. The search has to go on to the next file here, not give
  // up as it does for bad Base64.
  write("C:\\ProgramData\\OstrevanClient\\vpn_client.config", "\xFF\xFE" + kLine20);
  write("C:\\SoftEtherClient\\vpn_client.config", kLine20);
  EXPECT_EQ(core::to_hex_lower(read()), hash20_hex());
}

TEST_F(PasswordFileTest, InvalidBase64StopsTheWholeSearch) {
  write("C:\\ProgramData\\OstrevanClient\\vpn_client.config", "byte EncryptedPassword ###\n");
  write("C:\\SoftEtherClient\\vpn_client.config", kLine20);
  // With ProgramData unset, C:\ProgramData is still read, and before C:\SoftEtherClient: otherwise
  // the good line in the second file would win.
  EXPECT_EQ(read(), sha0_digest({}));
}

TEST_F(PasswordFileTest, NoFileGivesTheEmptyPasswordHash) {
  // Written out in hex, the SHA-0 of zero bytes also checks the digest itself, which comparing
  // with sha0_digest({}) cannot.
  EXPECT_EQ(core::to_hex_lower(read("D:\\Nowhere")), "f96cea198ad1dd5617ac084a3d92c6107708c0ef");
}

}  // namespace
}  // namespace tarvelix::softether
