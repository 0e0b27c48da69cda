/*
 * Holds what the commands share and guards the two settings that can change later, the operation
 * hook and the RPC wait, with one mutex. The accessors hand out copies of these, so a caller works
 * with one consistent value.
 */
#include "vpn_client/vpn_client.h"

#include <utility>

#include "platform/platform.h"

namespace tarvelix::vpn_client {

// Only the platform is co-owned; telemetry and runtime are kept as references and have to outlive
// this object.
VpnClient::VpnClient(std::shared_ptr<platform::Platform> platform, telemetry::Telemetry& telemetry,
                     core::TaskRuntime& runtime)
    : platform_(std::move(platform)), telemetry_(telemetry), runtime_(runtime), lock_(telemetry) {}

softether::ClientRpcEnvironment VpnClient::rpc_environment() const {
  softether::ClientRpcEnvironment env;
  env.registry = platform_->registry;
  env.environment = platform_->environment;
  env.files = platform_->file_system;
  env.clock = platform_->clock;
  return env;
}

RpcWait VpnClient::rpc_wait() const {
  std::lock_guard lock(settings_mutex_);
  return rpc_wait_;
}

void VpnClient::run_operation_hook(std::string_view operation) const {
  OperationHook hook;
  {
    std::lock_guard lock(settings_mutex_);
    // Copied under the mutex but called after its release: a hook that blocks does not hold up
    // rpc_wait, and a hook may itself set another without locking the mutex twice.
    hook = operation_hook_;
  }
  if (hook) hook(operation);
}

void VpnClient::set_operation_hook_for_test(OperationHook hook) {
  std::lock_guard lock(settings_mutex_);
  operation_hook_ = std::move(hook);
}

void VpnClient::set_rpc_wait_for_test(RpcWait wait) {
  std::lock_guard lock(settings_mutex_);
  rpc_wait_ = wait;
}

}  // namespace tarvelix::vpn_client
