#include "softether/account.h"

#include <variant>

namespace tarvelix::softether {
namespace {

struct UniText {
  std::string SoftEtherAccount::*member;
};
struct Text {
  std::string SoftEtherAccount::*member;
};
struct Number {
  std::uint32_t SoftEtherAccount::*member;
};
struct Flag {
  bool SoftEtherAccount::*member;
};
struct Field {
  const char* name;
  std::variant<UniText, Text, Number, Flag> member;
};

using A = SoftEtherAccount;

// Elements up to HostUniqueKey, in wire order.
const Field kLeadingFields[] = {
    {"AccountName", UniText{&A::account_name}},
    {"Hostname", Text{&A::hostname}},
    {"ProxyName", Text{&A::proxy_name}},
    {"ProxyUsername", Text{&A::proxy_username}},
    {"ProxyPassword", Text{&A::proxy_password}},
    {"HubName", Text{&A::hub_name}},
    {"DeviceName", Text{&A::device_name}},
    {"Port", Number{&A::port}},
    {"PortUDP", Number{&A::port_udp}},
    {"ProxyType", Number{&A::proxy_type}},
    {"ProxyPort", Number{&A::proxy_port}},
    {"NumRetry", Number{&A::num_retry}},
    {"RetryInterval", Number{&A::retry_interval}},
    {"MaxConnection", Number{&A::max_connection}},
    {"UseEncrypt", Flag{&A::use_encrypt}},
    {"UseCompress", Flag{&A::use_compress}},
    {"HalfConnection", Flag{&A::half_connection}},
    {"NoRoutingTracking", Flag{&A::no_routing_tracking}},
    {"AdditionalConnectionInterval", Number{&A::additional_connection_interval}},
    {"ConnectionDisconnectSpan", Number{&A::connection_disconnect_span}},
    {"HideStatusWindow", Flag{&A::hide_status_window}},
    {"HideNicInfoWindow", Flag{&A::hide_nic_info_window}},
    {"RequireMonitorMode", Flag{&A::require_monitor_mode}},
    {"RequireBridgeRoutingMode", Flag{&A::require_bridge_routing_mode}},
    {"DisableQoS", Flag{&A::disable_qos}},
    {"FromAdminPack", Flag{&A::from_admin_pack}},
    {"NoTls1", Flag{&A::no_tls1}},
    {"NoUdpAcceleration", Flag{&A::no_udp_acceleration}},
};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// C++20 deduces this from the aggregate; clang 16, which scripts/check-use-after-move
// parses with, needs the guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

PackValue int_value(bool flag) { return PackValue::from_int(flag ? 1 : 0); }
PackValue data_value(const Bytes20& bytes) { return PackValue::from_data(Bytes(bytes.begin(), bytes.end())); }

Bytes20 data20(const SoftEtherPack& reply, const char* name) {
  Bytes20 out{};
  if (auto data = pack_get_data(reply, name); data && data->size() == out.size())
    std::copy(data->begin(), data->end(), out.begin());
  return out;
}

bool flag(const SoftEtherPack& reply, const char* name) { return pack_get_int(reply, name) != 0; }

}  // namespace

SoftEtherAccount new_account(std::string account_name, std::string hostname, std::uint32_t port, std::string hub_name,
                             std::string username, std::string device_name) {
  SoftEtherAccount account;
  account.account_name = std::move(account_name);
  account.hostname = std::move(hostname);
  account.port = port;
  account.hub_name = std::move(hub_name);
  account.username = std::move(username);
  account.device_name = std::move(device_name);
  account.num_retry = 0xFFFFFFFFu;
  account.retry_interval = 15;
  account.max_connection = 1;
  account.use_encrypt = true;
  account.additional_connection_interval = 1;
  return account;
}

void build_account_pack(SoftEtherPack& pack, const SoftEtherAccount& account) {
  for (const auto& field : kLeadingFields) {
    std::visit(Overloaded{
                   [&](UniText f) { pack_add(pack, field.name, PackValue::from_unistr(account.*f.member)); },
                   [&](Text f) { pack_add(pack, field.name, PackValue::from_str(account.*f.member)); },
                   [&](Number f) { pack_add(pack, field.name, PackValue::from_int(account.*f.member)); },
                   [&](Flag f) { pack_add(pack, field.name, int_value(account.*f.member)); },
               },
               field.member);
  }
  pack_add(pack, "HostUniqueKey", data_value(account.host_unique_key));
  pack_add(pack, "AuthType", PackValue::from_int(account.auth_type));
  pack_add(pack, "Username", PackValue::from_str(account.username));
  switch (account.auth_type) {
    case 1: pack_add(pack, "HashedPassword", data_value(account.hashed_password)); break;
    case 2: pack_add(pack, "PlainPassword", PackValue::from_str(account.plain_password)); break;
    case 3:
      if (account.client_x) pack_add(pack, "ClientX", PackValue::from_data(*account.client_x));
      if (account.client_k) pack_add(pack, "ClientK", PackValue::from_data(*account.client_k));
      break;
    case 4:
      pack_add(pack, "SecurePublicCertName", PackValue::from_str(account.secure_public_cert_name));
      pack_add(pack, "SecurePrivateKeyName", PackValue::from_str(account.secure_private_key_name));
      break;
    default: break;
  }
  pack_add(pack, "StartupAccount", int_value(account.startup_account));
  pack_add(pack, "CheckServerCert", int_value(account.check_server_cert));
  if (account.server_cert) pack_add(pack, "ServerCert", PackValue::from_data(*account.server_cert));
  pack_add(pack, "ShortcutKey", data_value(Bytes20{}));
}

SoftEtherAccount account_from_pack(const SoftEtherPack& reply) {
  SoftEtherAccount account;
  for (const auto& field : kLeadingFields) {
    std::visit(Overloaded{
                   [&](UniText f) { account.*f.member = pack_get_str(reply, field.name); },
                   [&](Text f) { account.*f.member = pack_get_str(reply, field.name); },
                   [&](Number f) { account.*f.member = pack_get_int(reply, field.name); },
                   [&](Flag f) { account.*f.member = flag(reply, field.name); },
               },
               field.member);
  }
  account.host_unique_key = data20(reply, "HostUniqueKey");
  account.auth_type = pack_get_int(reply, "AuthType");
  account.username = pack_get_str(reply, "Username");
  switch (account.auth_type) {
    case 1: account.hashed_password = data20(reply, "HashedPassword"); break;
    case 2: account.plain_password = pack_get_str(reply, "PlainPassword"); break;
    case 3:
      account.client_x = pack_get_data(reply, "ClientX");
      account.client_k = pack_get_data(reply, "ClientK");
      break;
    case 4:
      account.secure_public_cert_name = pack_get_str(reply, "SecurePublicCertName");
      account.secure_private_key_name = pack_get_str(reply, "SecurePrivateKeyName");
      break;
    default: break;
  }
  account.startup_account = flag(reply, "StartupAccount");
  account.check_server_cert = flag(reply, "CheckServerCert");
  account.server_cert = pack_get_data(reply, "ServerCert");
  return account;
}

}  // namespace tarvelix::softether
