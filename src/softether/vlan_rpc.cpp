#include "softether/vlan_rpc.h"

#include <algorithm>

#include "softether/rpc_call.h"
#include "softether/rpc_session.h"

namespace tarvelix::softether {
namespace {

// A forged NumItem must not make a list of billions of empty entries; real
// clients hold a handful of adapters.
constexpr std::uint32_t kMaxVlanItems = 65536;

std::expected<void, CommandError> device_call(const ClientRpcEnvironment& env, const char* method,
                                              const std::string& device_name) {
  return with_client_rpc(env, [&](platform::TcpStream& connection) -> std::expected<void, CommandError> {
    SoftEtherPack request;
    pack_add(request, "DeviceName", PackValue::from_str(device_name));
    auto reply = rpc_call(connection, method, std::move(request));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
  });
}

}  // namespace

std::expected<std::vector<SoftEtherVlan>, CommandError> rpc_enum_vlan(const ClientRpcEnvironment& env) {
  return with_client_rpc(
      env, [&](platform::TcpStream& connection) -> std::expected<std::vector<SoftEtherVlan>, CommandError> {
        auto reply = rpc_call(connection, "EnumVLan", {});
        if (!reply) return std::unexpected(std::move(reply.error()));
        const std::uint32_t count = std::min(pack_get_int(*reply, "NumItem"), kMaxVlanItems);
        std::vector<SoftEtherVlan> vlans;
        // Entries past the values the service sent come out empty.
        for (std::uint32_t i = 0; i < count; ++i) {
          vlans.push_back(SoftEtherVlan{
              pack_get_str_at(*reply, "DeviceName", i),
              pack_get_int_at(*reply, "Enabled", i) != 0,
              pack_get_str_at(*reply, "MacAddress", i),
              pack_get_str_at(*reply, "Version", i),
              pack_get_str_at(*reply, "FileName", i),
              pack_get_str_at(*reply, "Guid", i),
          });
        }
        return vlans;
      });
}

std::expected<void, CommandError> rpc_create_vlan(const ClientRpcEnvironment& env, const std::string& device_name) {
  return device_call(env, "CreateVLan", device_name);
}

std::expected<void, CommandError> rpc_delete_vlan(const ClientRpcEnvironment& env, const std::string& device_name) {
  return device_call(env, "DeleteVLan", device_name);
}

std::expected<void, CommandError> rpc_enable_vlan(const ClientRpcEnvironment& env, const std::string& device_name) {
  return device_call(env, "EnableVLan", device_name);
}

std::expected<void, CommandError> rpc_disable_vlan(const ClientRpcEnvironment& env, const std::string& device_name) {
  return device_call(env, "DisableVLan", device_name);
}

}  // namespace tarvelix::softether
