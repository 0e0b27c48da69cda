#pragma once
// The host in this process: a headless shell with the real command table,
// the test platform with seedable stand-ins, its own telemetry, task runtime
// and temporary folder. A test sends JSON lines of the headless protocol and
// reads back answers, events, channel messages and stored records:
//
//   Host host;
//   EXPECT_EQ(host.call("native_network_quality_cancel"), Json({{"ok", false}}));
//   host.call("telemetry_page_ready");
//   host.wait_for_store();
//   auto rows = host.records("native.native_network_quality_cancel.finished");

//
// Only the harness itself is declared here: a test includes the headers of
// the facilities it reaches through platform(), telemetry() and the others.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/runtime_config.h"
#include "core/task_runtime.h"
#include "logstore/log_record.h"
#include "platform/testing/test_platform.h"
#include "support/eventually.h"
#include "support/pipe_input.h"
#include "support/runtime_config.h"
#include "support/temp_folder.h"

namespace tarvelix::app {
struct HostContext;
}
namespace tarvelix::core {
class TaskRuntime;
}
namespace tarvelix::shell {
class Shell;
struct AppConfig;
}  // namespace tarvelix::shell
namespace tarvelix::telemetry {
class Telemetry;
class ScopedProcessTelemetry;
struct TelemetryOptions;
}  // namespace tarvelix::telemetry
namespace tarvelix::web_runtime {
struct WebRuntime;
}

namespace tarvelix::test_support {

using core::Json;

struct HostOptions {
  // The runtime configuration; its base address is a closed loopback port
  // unless a test points it at a fake server.
  core::RuntimeConfig config = test_config();
  // The machine file's content; the registry, service manager, device,
  // firewall and driver store stand-ins are then kept in it (the restart
  // queue in that registry).
  std::optional<Json> machine_file;
  // This machine's own facilities in place of stand-ins.
  platform::RealFacilities real;
  // Seeds the stand-ins before the shell starts.
  std::function<void(platform::TestPlatform&)> seed;
  // Adjusts telemetry's limits and clocks (a manual clock goes in here).
  std::function<void(telemetry::TelemetryOptions&)> telemetry;
  // Adjusts the application's configuration (one window "main" titled
  // "Tarvelix Technician").
  std::function<void(shell::AppConfig&)> app_config;
  // The task runtime's pools.
  core::RuntimeSize runtime_size;
  // The file system's bound on waiting for a file's update lock; unset: its own.
  std::optional<std::chrono::milliseconds> update_lock_wait;
  // How long a change waits for another program to let go of the machine file.
  std::chrono::milliseconds machine_file_lock_wait = platform::standin::MachineFile::kLockWait;
};

class Host {
 public:
  explicit Host(HostOptions options = {});
  // Ends the run (as stop()) if the test did not.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Sends one call and waits for its answer line without the id:
  // {"ok":VALUE} or {"err":VALUE} ({"error":TEXT} for a refused line).
  Json call(std::string_view command, Json args = Json::object(), std::chrono::milliseconds limit = kPatience);
  // Sends a call and returns its id at once; answer(id) waits for it.
  int send_call(std::string_view command, Json args = Json::object());
  Json answer(int id, std::chrono::milliseconds limit = kPatience);
  // Any line of the protocol, as written.
  void send_line(const std::string& line);

  // Every output line so far, in order.
  std::vector<Json> lines() const;
  // Waits until an output line satisfies `match`; that line, or null.
  Json wait_for_line(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit = kPatience);
  // Payloads of event `name`, in order.
  std::vector<Json> events(std::string_view name) const;
  // Messages sent on channel `id`, in order.
  std::vector<Json> channel_messages(std::uint64_t id) const;

  // The rows of the telemetry store (after telemetry_page_ready opened it),
  // oldest first, once every record logged so far is written; with a name,
  // those of that event only.
  std::vector<logstore::RecordJson> records(std::string_view event = {}) const;
  // Those of `event` once at least `count` are stored (records written on
  // other threads may come after the answer), or what is there in the end.
  std::vector<logstore::RecordJson> records(std::string_view event, std::size_t count) const;
  // Waits for the store to be opened by telemetry_page_ready and to hold
  // the records of telemetry's start-up, so that later counts are stable.
  bool wait_for_store(std::chrono::milliseconds limit = kPatience) const;

  platform::TestPlatform& platform() { return *platform_; }
  // The stand-ins of platform() by their own types (test_platform.h).
  const platform::Standins& standins() const { return platform_->standins(); }
  telemetry::Telemetry& telemetry() { return *telemetry_; }
  app::HostContext& context() { return *context_; }
  web_runtime::WebRuntime& web_runtime() { return *web_runtime_; }
  shell::Shell& shell() { return *shell_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // Closes the input, which ends the run as the page going away does: the
  // host's background work stops, calls in flight are answered or dropped,
  // then the shell goes. Returns the run's exit code.
  int stop();

 private:
  struct Output;

  void wait_for_every_answer();

  TempFolder folder_;
  std::shared_ptr<Output> output_;
  // Declared before the runtime, so that it outlives the lanes' threads.
  std::unique_ptr<std::ostream> out_;
  PipeInput input_;
  std::shared_ptr<platform::TestPlatform> platform_;
  std::unique_ptr<telemetry::Telemetry> telemetry_;
  std::unique_ptr<telemetry::ScopedProcessTelemetry> process_telemetry_;
  std::unique_ptr<core::TaskRuntime> runtime_;
  std::shared_ptr<web_runtime::WebRuntime> web_runtime_;
  std::unique_ptr<shell::Shell> shell_;
  std::shared_ptr<app::HostContext> context_;
  std::thread run_;
  std::optional<int> exit_code_;
  int next_id_ = 1;
};

}  // namespace tarvelix::test_support
