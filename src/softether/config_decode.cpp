#include "softether/config.h"

namespace tarvelix::softether {
namespace {

namespace decode = core::decode;

auto text() {
  return [](const core::Json& v) { return decode::text(v); };
}
auto u32() {
  return [](const core::Json& v) { return decode::integer<std::uint32_t>(v); };
}
auto boolean() {
  return [](const core::Json& v) { return decode::boolean(v); };
}

const decode::RecordDecoder<SoftEtherAccountDetail>& account_detail_decoder() {
  using D = SoftEtherAccountDetail;
  static const auto decoder = decode::RecordDecoder<D>("SoftEtherAccountDetail")
                                  .required("maxTcp", &D::max_tcp, u32())
                                  .required("interval", &D::interval, u32())
                                  .required("ttl", &D::ttl, u32())
                                  .required("half", &D::half, boolean())
                                  .required("bridge", &D::bridge, boolean())
                                  .required("monitor", &D::monitor, boolean())
                                  .required("notrack", &D::notrack, boolean())
                                  .required("noqos", &D::noqos, boolean());
  return decoder;
}

const decode::RecordDecoder<SoftEtherConfig>& config_decoder() {
  using C = SoftEtherConfig;
  static const auto decoder = decode::RecordDecoder<C>("SoftEtherConfig")
                                  .required("accountName", &C::account_name, text())
                                  .required("nicName", &C::nic_name, text())
                                  .required("interfaceName", &C::interface_name, text())
                                  .required("serviceName", &C::service_name, text())
                                  .required("conflictingServices", &C::conflicting_services,
                                            [](const core::Json& v) { return decode::text_list(v); })
                                  .required("bridgeHub", &C::bridge_hub, text())
                                  .required("cascadeName", &C::cascade_name, text())
                                  .required("hostsPath", &C::hosts_path, text())
                                  .required("hostsMarker", &C::hosts_marker, text())
                                  .required("internetDns", &C::internet_dns, text())
                                  .required("defaultServer", &C::default_server, text())
                                  .required("defaultHub", &C::default_hub, text())
                                  .required("defaultPassword", &C::default_password, text())
                                  .required("accountDetail", &C::account_detail, decode_softether_account_detail);
  return decoder;
}

}  // namespace

decode::Result<SoftEtherConfig> decode_softether_config(const core::Json& value) { return config_decoder()(value); }

decode::Result<SoftEtherAccountDetail> decode_softether_account_detail(const core::Json& value) {
  return account_detail_decoder()(value);
}

}  // namespace tarvelix::softether
