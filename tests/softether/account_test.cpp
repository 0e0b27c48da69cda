#include <gtest/gtest.h>

#include "softether/account.h"

namespace tarvelix::softether {
namespace {

std::vector<std::string> names(const SoftEtherPack& pack) {
  std::vector<std::string> out;
  for (const auto& e : pack.elements) out.push_back(e.name);
  return out;
}

const std::vector<std::string> kLeading = {"AccountName",
                                           "Hostname",
                                           "ProxyName",
                                           "ProxyUsername",
                                           "ProxyPassword",
                                           "HubName",
                                           "DeviceName",
                                           "Port",
                                           "PortUDP",
                                           "ProxyType",
                                           "ProxyPort",
                                           "NumRetry",
                                           "RetryInterval",
                                           "MaxConnection",
                                           "UseEncrypt",
                                           "UseCompress",
                                           "HalfConnection",
                                           "NoRoutingTracking",
                                           "AdditionalConnectionInterval",
                                           "ConnectionDisconnectSpan",
                                           "HideStatusWindow",
                                           "HideNicInfoWindow",
                                           "RequireMonitorMode",
                                           "RequireBridgeRoutingMode",
                                           "DisableQoS",
                                           "FromAdminPack",
                                           "NoTls1",
                                           "NoUdpAcceleration",
                                           "HostUniqueKey",
                                           "AuthType",
                                           "Username"};

std::vector<std::string> expected_names(std::initializer_list<std::string> auth, bool server_cert) {
  auto out = kLeading;
  out.insert(out.end(), auth);
  out.insert(out.end(), {"StartupAccount", "CheckServerCert"});
  if (server_cert) out.push_back("ServerCert");
  out.push_back("ShortcutKey");
  return out;
}

SoftEtherPack pack_of(const SoftEtherAccount& account) {
  SoftEtherPack pack;
  build_account_pack(pack, account);
  return pack;
}

TEST(AccountPack, NewAccountCarriesTheCreationDefaults) {
  const auto pack = pack_of(new_account("acc", "vpn.test", 5555, "HUB", "user", "nic1"));
  EXPECT_EQ(names(pack), expected_names({}, false));
  EXPECT_EQ(pack.elements[0].values[0], PackValue::from_unistr("acc"));
  EXPECT_EQ(pack.elements[1].values[0], PackValue::from_str("vpn.test"));
  EXPECT_EQ(pack_get_int(pack, "Port"), 5555u);
  EXPECT_EQ(pack_get_int(pack, "NumRetry"), 4294967295u);
  EXPECT_EQ(pack_get_int(pack, "RetryInterval"), 15u);
  EXPECT_EQ(pack_get_int(pack, "MaxConnection"), 1u);
  EXPECT_EQ(pack_get_int(pack, "UseEncrypt"), 1u);
  EXPECT_EQ(pack_get_int(pack, "AdditionalConnectionInterval"), 1u);
  EXPECT_EQ(pack_get_int(pack, "UseCompress"), 0u);
  EXPECT_EQ(pack_get_int(pack, "AuthType"), 0u);
  EXPECT_EQ(pack_get_data(pack, "HostUniqueKey"), Bytes(20, 0));
  EXPECT_EQ(pack_get_data(pack, "ShortcutKey"), Bytes(20, 0));
  EXPECT_EQ(pack_get_str(pack, "DeviceName"), "nic1");
}

TEST(AccountPack, AuthTypeChoosesTheAuthenticationElements) {
  SoftEtherAccount account = new_account("a", "h", 1, "hub", "u", "d");
  account.hashed_password.fill(7);
  account.plain_password = "secret";
  account.client_x = Bytes{1};
  account.secure_public_cert_name = "pub";
  account.server_cert = Bytes{};

  const std::pair<std::uint32_t, std::vector<std::string>> cases[] = {
      {1, expected_names({"HashedPassword"}, true)},
      {2, expected_names({"PlainPassword"}, true)},
      {3, expected_names({"ClientX"}, true)},  // ClientK absent: not written
      {4, expected_names({"SecurePublicCertName", "SecurePrivateKeyName"}, true)},
      {7, expected_names({}, true)},
  };
  for (const auto& [auth_type, expected] : cases) {
    account.auth_type = auth_type;
    EXPECT_EQ(names(pack_of(account)), expected) << auth_type;
  }
}

TEST(AccountPack, ReadingAndWritingBackKeepsWhatTheClientSent) {
  SoftEtherAccount original = new_account("acc", "h", 992, "hub", "user", "nic");
  original.auth_type = 3;
  original.client_x = Bytes{1, 2, 3};
  original.client_k = Bytes{4};
  original.server_cert = Bytes{9, 9};
  original.host_unique_key.fill(0xAB);
  original.no_tls1 = true;
  original.connection_disconnect_span = 60;
  EXPECT_EQ(account_from_pack(pack_of(original)), original);
}

TEST(AccountPack, ReadRulesForOddReplies) {
  SoftEtherPack reply;
  pack_add(reply, "AccountName", PackValue::from_str("plain-str"));
  pack_add(reply, "Hostname", PackValue::from_unistr("wide"));
  pack_add(reply, "HostUniqueKey", PackValue::from_data(Bytes(16, 1)));
  pack_add(reply, "UseEncrypt", PackValue::from_int(2));
  pack_add(reply, "Port", PackValue::from_int64(443));
  pack_add(reply, "AuthType", PackValue::from_int(1));
  pack_add(reply, "HashedPassword", PackValue::from_data(Bytes(19, 1)));
  pack_add(reply, "PlainPassword", PackValue::from_str("ignored for AuthType 1"));
  pack_add(reply, "ServerCert", PackValue::from_str("not data"));

  const SoftEtherAccount account = account_from_pack(reply);
  EXPECT_EQ(account.account_name, "plain-str");
  EXPECT_EQ(account.hostname, "wide");
  EXPECT_EQ(account.host_unique_key, Bytes20{});
  EXPECT_TRUE(account.use_encrypt);
  EXPECT_EQ(account.port, 0u);
  EXPECT_EQ(account.hashed_password, Bytes20{});
  EXPECT_EQ(account.plain_password, "");
  EXPECT_EQ(account.server_cert, std::nullopt);

  const SoftEtherPack written = pack_of(account);
  EXPECT_EQ(pack_get_int(written, "UseEncrypt"), 1u);
  EXPECT_EQ(pack_get_data(written, "HostUniqueKey"), Bytes(20, 0));
  EXPECT_EQ(pack_find(written, "ServerCert"), nullptr);
}

TEST(AccountPack, EmptyReplyReadsAsAllDefaults) { EXPECT_EQ(account_from_pack({}), SoftEtherAccount{}); }

}  // namespace
}  // namespace tarvelix::softether
