// The machine identity from the registry's MachineGuid and get_identity_id.

#include <gtest/gtest.h>

#include "core/digest.h"
#include "platform/testing/test_platform.h"
#include "telemetry/machine_identity.h"
#include "telemetry/telemetry_commands.h"
#include "telemetry_test_support.h"

namespace tarvelix::telemetry {
namespace {

using namespace test_support;

class MachineIdentityTest : public ::testing::Test {
 protected:
  MachineIdentityTest() {
    auto made = platform::make_test_platform(folder_.path());
    EXPECT_TRUE(made.has_value());
    platform_ = *made;
  }

  void seed_guid(const platform::RegistryValue& value) {
    ASSERT_TRUE(platform_.registry->create_key(kCryptography));
    ASSERT_TRUE(platform_.registry->write_value(kCryptography, "MachineGuid", value));
  }

  const platform::RegistryKey kCryptography{platform::RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Cryptography"};
  TempFolder folder_;
  platform::Platform platform_;
};

TEST_F(MachineIdentityTest, DerivesBothIdsFromTheGuidKeyAndSalt) {
  seed_guid(platform::RegistryValue::string("5f3e2a1b-9c8d-4e7f-a6b5-c4d3e2f1a0b9"));
  auto identity = compute_machine_identity(*platform_.registry, "0123456789", "BUSINESSnormal");
  ASSERT_TRUE(identity.has_value()) << identity.error();
  // Reference values from an independent HMAC-MD5 / MD5.
  EXPECT_EQ(identity->machineId, "5B439C92494B0836B2A90A1550C6E0BD");
  EXPECT_EQ(identity->clientId, "9cc3c0477c548cb96bbee48b84847187");
  EXPECT_EQ(compute_machine_identity(*platform_.registry, "0123456789", "")->clientId,
            "ed1d7b236ed53359619de9cae6995ff6");
}

TEST_F(MachineIdentityTest, SaltIsUsedByteForByteAndMachineIdDoesNotDependOnIt) {
  seed_guid(platform::RegistryValue::string("guid-text"));
  auto a = compute_machine_identity(*platform_.registry, "Team");
  auto b = compute_machine_identity(*platform_.registry, "team");
  auto c = compute_machine_identity(*platform_.registry, "Team ");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->machineId, b->machineId);
  EXPECT_NE(a->clientId, b->clientId);
  EXPECT_NE(a->clientId, c->clientId);
  EXPECT_EQ(a, compute_machine_identity(*platform_.registry, "Team"));
  EXPECT_EQ(a->clientId, core::to_hex_lower(core::md5(core::as_bytes(a->machineId + "Team"))));
}

TEST_F(MachineIdentityTest, GetIdentityIdAnswersTheObjectOrAnExplainedError) {
  auto missing = get_identity_id(*platform_.registry, "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("machine identity unavailable: ")) << missing.error();

  seed_guid(platform::RegistryValue::dword(7));
  EXPECT_FALSE(get_identity_id(*platform_.registry, "x").has_value());  // not text

  seed_guid(platform::RegistryValue::string("guid-text"));
  auto answer = get_identity_id(*platform_.registry, "x");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(core::to_json_text(*answer).find("{\"machineId\":"), 0u);
  EXPECT_EQ((*answer)["clientId"].get<std::string>().size(), 32u);
}

}  // namespace
}  // namespace tarvelix::telemetry
