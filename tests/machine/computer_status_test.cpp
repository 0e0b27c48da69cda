// get_computer_status: the verdict detected once per cache (concurrent first
// callers wait for the one detection), a failure kept, a detection that
// panics, and the command as the page calls it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>

#include "core/panic.h"
#include "core/task_runtime.h"
#include "machine/computer_status.h"
#include "machine/vm_detection.h"
#include "machine/vmaware_library.h"
#include "platform/linux/linux_power.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/host_harness.h"
#include "support/temp_folder.h"
#include "telemetry/records.h"
#include "telemetry/telemetry.h"

namespace tarvelix::test_support {
namespace {

using machine::ComputerStatus;
using namespace std::chrono_literals;

// A power supply tree with one adapter online and no battery.
class DesktopPower {
 public:
  // Both members are built before this body runs, so the files appear only after the power reader
  // exists. The tests still get "ac", because the supplies are read when the status is asked for.
  DesktopPower() {
    write_file(folder_.path() / "AC" / "type", "Mains\n");
    write_file(folder_.path() / "AC" / "online", "1\n");
  }
  const platform::Power& power() const { return *power_; }

 private:
  // Declared before power_, whose initializer takes the folder's path. Swapping the two would read
  // a folder that is not yet constructed.
  TempFolder folder_;
  std::shared_ptr<platform::Power> power_ = platform::make_linux_power(folder_.path());
};

std::size_t count_named(const std::vector<logstore::LogRecord>& records, std::string_view name) {
  return std::ranges::count_if(records, [&](const auto& record) { return record.name == name; });
}

// The two callers are held in step by two flags under one mutex: the detection raises `detecting`
// and then waits for `second_called`, and the second caller starts only once `detecting` is up.
// The second call is thus made before the first verdict is ready.
TEST(ComputerStatus, ConcurrentFirstCallsRunTheLibraryOnce) {
  DesktopPower desktop;
  telemetry::Telemetry telemetry;
  machine::VmVerdictCache cache;
  core::TaskRuntime runtime;
  // Atomic, because a cache that let both callers detect would count from two threads at once.
  std::atomic<int> runs = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool detecting = false;
  bool second_called = false;
  // Captures the locals above by reference. The futures are declared after them, and a future from
  // std::async waits in its destructor, so even an early ASSERT return cannot leave a caller using
  // dead locals.
  const machine::VmDetection detect = [&] {
    ++runs;
    {
      // The second call is made while this detection runs.
      std::unique_lock lock(mutex);
      detecting = true;
      changed.notify_all();
      // The wait releases the mutex, which lets the second caller set its flag. After 30 seconds
      // the detection goes on regardless, so a broken handshake cannot hang the test.
      changed.wait_for(lock, 30s, [&] { return second_called; });
    }
    return machine::detect_virtual_machine(telemetry, machine::vmaware_library());
  };

  auto first = std::async(std::launch::async,
                          [&] { return machine::get_computer_status(runtime, desktop.power(), cache, detect); });
  {
    std::unique_lock lock(mutex);
    // Without this wait the second caller could reach the cache first, and the roles in the test
    // would no longer be fixed.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return detecting; }));
  }
  auto second = std::async(std::launch::async, [&] {
    {
      std::lock_guard lock(mutex);
      // Raised before the call and not after it: the call returns only when the detection is over,
      // and the detection is waiting for this flag.
      second_called = true;
    }
    changed.notify_all();
    return machine::get_computer_status(runtime, desktop.power(), cache, detect);
  });

  // No battery gives no percentage. The verdict comes from the real library, so true is expected
  // only where that library reports a virtual machine.
  const ComputerStatus expected{"ac", std::nullopt, true};
  EXPECT_EQ(first.get(), expected);
  EXPECT_EQ(second.get(), expected);
  EXPECT_EQ(runs, 1);
  // A third call, made after the verdict is kept, answers from the cache and leaves the count at
  // 1.
  EXPECT_EQ(machine::get_computer_status(runtime, desktop.power(), cache, detect), expected);
  EXPECT_EQ(runs, 1);
  const auto records = telemetry::take_startup_buffer(telemetry).records;
  // The total is checked as well as the named count, so neither a second verdict nor a failure
  // record can slip in beside it.
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(count_named(records, "computer.virtual_machine.detected"), 1u);
}

// Fails at its summary, every time it is asked.
class FailingLibrary final : public machine::VmDetectionLibrary {
 public:
  std::string_view detector() const override { return "VMAware"; }
  std::string_view revision() const override { return "e6335799c012b28949fed70ef7e8bca9d07e86f9"; }
  // The error makes the verdict unknown, which get_computer_status shows as an empty optional and
  // not as a failed call.
  std::expected<machine::VmSummary, std::string> summarize() override {
    return std::unexpected("vmaware returned an unknown error");
  }
  std::optional<bool> check(std::string_view) override { return std::nullopt; }
};

TEST(ComputerStatus, AFailedDetectionIsKeptAndNotRetried) {
  DesktopPower desktop;
  telemetry::Telemetry telemetry;
  machine::VmVerdictCache cache;
  core::TaskRuntime runtime;
  FailingLibrary library;
  // A plain int is enough here, since the calls follow one another and the count is read after the
  // last has returned.
  int runs = 0;
  const machine::VmDetection detect = [&] {
    ++runs;
    return machine::detect_virtual_machine(telemetry, library);
  };
  for (int call = 0; call < 3; ++call) {
    // The power part is still answered when the detection fails. Three rounds with one run show
    // that "unknown" is itself a kept verdict, distinct from a cache that is still empty.
    EXPECT_EQ(machine::get_computer_status(runtime, desktop.power(), cache, detect),
              (ComputerStatus{"ac", std::nullopt, std::nullopt}));
  }
  EXPECT_EQ(runs, 1);
  const auto records = telemetry::take_startup_buffer(telemetry).records;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "computer.virtual_machine.detection_failed");
}

TEST(ComputerStatus, ADetectionThatPanicsFailsTheCallAndLeavesTheCacheEmpty) {
  DesktopPower desktop;
  machine::VmVerdictCache cache;
  core::TaskRuntime runtime;
  // The lambda names its return type because its body only panics and has no return statement to
  // deduce it from.
  const auto failed = machine::get_computer_status(runtime, desktop.power(), cache,
                                                   []() -> std::optional<bool> { core::panic("detection broke"); });
  ASSERT_FALSE(failed);
  // The task number differs from run to run, so only its form is matched. The panic's own message
  // must come through word for word.
  EXPECT_TRUE(std::regex_match(failed.error(), std::regex(R"(task \d+ panicked with message "detection broke")")))
      << failed.error();
  // A different detection answers false this time. Had the panic been kept as a failure, the
  // verdict would be empty here, so false proves that the detection ran again.
  EXPECT_EQ(machine::get_computer_status(runtime, desktop.power(), cache, [] { return std::optional<bool>(false); }),
            (ComputerStatus{"ac", std::nullopt, false}));
}

TEST(ComputerStatusCommand, AnswersThePowerAndTheVerdictWithoutOperationRecords) {
  TempFolder supplies;
  write_file(supplies.path() / "ADP1" / "type", "Mains");
  write_file(supplies.path() / "ADP1" / "online", "0");
  write_file(supplies.path() / "BAT0" / "type", "Battery");
  write_file(supplies.path() / "BAT0" / "status", "Discharging");
  write_file(supplies.path() / "BAT0" / "capacity", "57");
  HostOptions options;
  // The seed refers to `supplies`, which is declared before the host and therefore outlives it.
  options.seed = [&](platform::Platform& platform) { platform.power = platform::make_linux_power(supplies.path()); };
  Host host(std::move(options));
  // The page is reported ready and the store awaited before the command runs, so that the loop at
  // the end looks at a host that is storing records.
  host.call("telemetry_page_ready");
  ASSERT_TRUE(host.wait_for_store());

  const auto laptop = host.call("get_computer_status");
  // The adapter reads "0" and the battery is discharging, so the power is "battery" with the 57
  // from the capacity file.
  EXPECT_EQ(laptop.dump(), R"({"ok":{"power":"battery","batteryPct":57,"virtualMachine":true}})");
  // Plugged in, the charge still shows.
  write_file(supplies.path() / "ADP1" / "online", "1");
  write_file(supplies.path() / "BAT0" / "status", "Charging");
  // Only the supply files changed since the last call, so this answer also shows that the power is
  // read anew each time while the verdict stays.
  EXPECT_EQ(host.call("get_computer_status").dump(), R"({"ok":{"power":"ac","batteryPct":57,"virtualMachine":true}})");

  // A record without an event name counts as the empty string and passes.
  for (const auto& record : host.records()) {
    EXPECT_FALSE(record.value("event", "").starts_with("native.")) << record.dump();
  }
}

TEST(ComputerStatusCommand, ATestHostWithoutSuppliesIsOnMains) {
  Host host;
  EXPECT_EQ(host.call("get_computer_status").dump(),
            R"({"ok":{"power":"ac","batteryPct":null,"virtualMachine":true}})");
}

}  // namespace
}  // namespace tarvelix::test_support
