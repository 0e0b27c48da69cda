#include "network/arguments.h"

namespace tarvelix::network {

core::decode::Result<NetworkAdapterIpv4Apply> decode_network_adapter_ipv4_apply(const core::Json& value) {
  namespace decode = core::decode;
  auto text = [](const core::Json& v) { return decode::text(v); };
  static const auto decoder = decode::RecordDecoder<NetworkAdapterIpv4Apply>("NetworkAdapterIpv4Apply")
                                  .required("netConnectionId", &NetworkAdapterIpv4Apply::netConnectionId, text)
                                  .required("mode", &NetworkAdapterIpv4Apply::mode, text)
                                  .optional("ipAddress", &NetworkAdapterIpv4Apply::ipAddress, text)
                                  .optional("subnetMask", &NetworkAdapterIpv4Apply::subnetMask, text)
                                  .optional("defaultGateway", &NetworkAdapterIpv4Apply::defaultGateway, text);
  return decoder(value);
}

}  // namespace tarvelix::network
