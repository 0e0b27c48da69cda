// What the page is answered when a change meets the machine file's lock as
// other programs may leave it: a FIFO or a folder put at the lock path while
// the host runs, or the lock kept by another program. Each answer names the
// file and what is wrong, in the command's own format, and the change is not
// made.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "support/files.h"
#include "support/host_harness.h"

namespace tarvelix::native_system {
namespace {

using namespace std::chrono_literals;
using core::Json;
using test_support::Host;
using test_support::HostOptions;

constexpr const char* kKey = "Software\\Tarvelix\\Probe";

Json failed_change(const std::string& original) {
  return {{"err", {{"__native_log_error", 1}, {"original", original}, {"error_id", nullptr}}}};
}

Json failed_service_call(int code, const std::string& stderr_text) {
  return {{"ok", {{"code", code}, {"signal", nullptr}, {"stdout", ""}, {"stderr", stderr_text}}}};
}

// Another program's lock: an open file of its own, as flock sees it.
class OtherProgramsLock {
 public:
  explicit OtherProgramsLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~OtherProgramsLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool take() { return fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0; }

 private:
  int fd_;
};

// What is wrong with the lock, as a change's answer says it.
std::string lock_fault_text(const std::filesystem::path& folder, const std::string& kind) {
  if (kind.empty()) {
    return "machine file " + (folder / "machine.json").string() +
           " is in use by another program: it was not let go within 100 ms";
  }
  return "lock file " + (folder / "machine.json.lock").string() + " is not a plain file: it is " + kind;
}

TEST(MachineFileLockAnswers, AChangeNamesTheLockFileAndWhatIsWrongWithIt) {
  const auto replaced = [](void (*make)(const std::filesystem::path&)) {
    return [make](const std::filesystem::path& lock) -> std::shared_ptr<void> {
      std::filesystem::remove(lock);
      make(lock);
      return nullptr;
    };
  };
  struct Case {
    std::string kind;  // of file at the lock path; none: the lock kept by another program
    // Puts the fault in place, giving what must live while it is there.
    std::function<std::shared_ptr<void>(const std::filesystem::path& lock)> make;
  };
  const Case cases[] = {
      {"a FIFO", replaced([](const std::filesystem::path& lock) { EXPECT_EQ(::mkfifo(lock.c_str(), 0600), 0); })},
      {"a folder", replaced([](const std::filesystem::path& lock) { std::filesystem::create_directory(lock); })},
      {"",
       [](const std::filesystem::path& lock) -> std::shared_ptr<void> {
         auto held = std::make_shared<OtherProgramsLock>(lock);
         EXPECT_TRUE(held->take());
         return held;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    HostOptions options;
    options.machine_file = Json::object();
    options.machine_file_lock_wait = 100ms;
    Host host(std::move(options));
    const Json value = {{"type", "dword"}, {"name", "Kept"}, {"value", 1}};
    ASSERT_EQ(host.call("native_registry_write_values", {{"hive", "HKCU"}, {"path", kKey}, {"values", {value}}}),
              Json({{"ok", nullptr}}));
    const auto file = host.folder() / "machine.json";
    const auto before = test_support::read_file(file);

    const auto fault = c.make(host.folder() / "machine.json.lock");
    const auto text = lock_fault_text(host.folder(), c.kind);
    // The registry's failure and the service manager's, or a sharing violation.
    const bool kept = c.kind.empty();
    const auto os_error = kept ? " (os error 32)" : " (os error 1016)";
    EXPECT_EQ(
        host.call("native_registry_write_values",
                  {{"hive", "HKCU"}, {"path", kKey}, {"values", {{{"type", "dword"}, {"name", "New"}, {"value", 2}}}}}),
        failed_change("open registry key failed: " + text + os_error));
    EXPECT_EQ(host.call("delete_registry_value", {{"path", kKey}, {"valueName", "Kept"}}),
              failed_change("Failed to delete value: " + text + os_error));
    EXPECT_EQ(host.call("native_service_create",
                        {{"name", "Agent"}, {"binPath", "C:\\Agent\\agent.exe"}, {"displayName", "The Agent"}}),
              failed_service_call(kept ? 32 : 31, "failed to create service Agent: " + text +
                                                      (kept ? " (0x80070020)" : " (0x8007001F)")));
    EXPECT_EQ(test_support::read_file(file), before);
  }
}

}  // namespace
}  // namespace tarvelix::native_system
