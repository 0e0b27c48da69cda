#pragma once
// What the VPN client commands share for the life of the host: the platform
// they reach Windows through, the host's telemetry their records go to and
// its task runtime their workers run on, the way to the client's
// administration RPC, the command lock, and the hooks that only tests set.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/task_runtime.h"
#include "softether/client_rpc.h"
#include "telemetry/telemetry.h"
#include "vpn_client/command_lock.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::vpn_client {

// How long the commands wait for the client's RPC to answer, and how often
// they try.
struct RpcWait {
  std::chrono::milliseconds time_limit{20000};
  std::chrono::milliseconds interval{500};
};

class VpnClient {
 public:
  // Runs inside the command lock right before an operation; a test makes an
  // operation block or fail there.
  using OperationHook = std::function<void(std::string_view operation)>;

  VpnClient(std::shared_ptr<platform::Platform> platform, telemetry::Telemetry& telemetry, core::TaskRuntime& runtime);

  platform::Platform& platform() const { return *platform_; }
  telemetry::Telemetry& telemetry() const { return telemetry_; }
  core::TaskRuntime& runtime() const { return runtime_; }
  // The client's RpcPort in the registry, its configuration file through the
  // file system, the platform's clock.
  softether::ClientRpcEnvironment rpc_environment() const;
  RpcWait rpc_wait() const;
  CommandLock& lock() { return lock_; }

  void run_operation_hook(std::string_view operation) const;

  // For tests only.
  void set_operation_hook_for_test(OperationHook hook);
  void set_rpc_wait_for_test(RpcWait wait);

 private:
  std::shared_ptr<platform::Platform> platform_;
  telemetry::Telemetry& telemetry_;
  core::TaskRuntime& runtime_;
  CommandLock lock_;
  mutable std::mutex settings_mutex_;
  OperationHook operation_hook_;
  RpcWait rpc_wait_;
};

}  // namespace tarvelix::vpn_client
