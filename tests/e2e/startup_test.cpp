// The host as a page sees it: started as a process, driven over its
// headless protocol, its store and early log file read afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <thread>
#include <utility>

#include "core/digest.h"
#include "host_process.h"

namespace tarvelix::e2e {
namespace {

// The events stored under `data`, in the order they occurred.
std::vector<std::string> stored_events(const std::filesystem::path& data) {
  std::vector<std::string> events;
  for (const auto& body : stored_record_bodies(data)) events.push_back(body.value("event", ""));
  return events;
}

// The "process.panic" line of that file, or nullopt.
std::optional<core::Json> early_panic_line(const HostFolders& folders, const std::string& executable) {
  std::ifstream file(early_log_file(folders, executable));
  for (std::string line; std::getline(file, line);) {
    auto parsed = core::parse_json(line);
    if (parsed && parsed->value("event", "") == "process.panic") return parsed;
  }
  return std::nullopt;
}

std::size_t position(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

TEST(Startup, MilestonesReachTheStoreInOrderAndExitAppEndsWithZero) {
  HostFolders folders("milestones");
  {
    HostProcess host(test_host(), folders);
    ASSERT_TRUE(start_telemetry(host));
    host.send(R"({"id":2,"cmd":"exit_app","args":{}})");
    ASSERT_EQ(host.answer(2).value()["ok"], nullptr);
    EXPECT_EQ(host.wait_exit(), 0);
  }
  const auto events = stored_events(folders.data);
  const std::vector<std::string> in_order = {"startup.native.entry",
                                             "startup.native.build.started",
                                             "startup.native.build.finished",
                                             "startup.webview.page.load",
                                             "startup.native.setup.started",
                                             "startup.native.setup.finished",
                                             "startup.native.event_loop.ready",
                                             "startup.native.event_loop.first_idle",
                                             "app.shutdown.finished"};
  std::size_t previous = 0;
  for (const auto& event : in_order) {
    const std::size_t at = position(events, event);
    ASSERT_LT(at, events.size()) << event << " is not in the store";
    EXPECT_GE(at, previous) << event << " is out of order";
    previous = at;
  }
  EXPECT_EQ(std::count(events.begin(), events.end(), "startup.webview.page.load"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "app.shutdown.finished"), 1);
}

TEST(Startup, AnInvalidRuntimeConfigurationEndsWith101AndAPanicLine) {
  HostFolders folders("invalid-config");
  const std::string executable = build_file("tarvelix-technician-invalid-config");
  HostProcess host(executable, folders);
  EXPECT_EQ(host.wait_exit(), 101);
  const auto panic = early_panic_line(folders, executable);
  ASSERT_TRUE(panic) << "no process.panic line in the early log file";
  const std::string message = panic->value("message", "");
  EXPECT_TRUE(message.starts_with("[panic][ts=")) << message;
  EXPECT_NE(message.find("failed to load runtime config: \"invalid runtime config values\""), std::string::npos)
      << message;
  EXPECT_EQ(panic->value("level", ""), "error");
}

// Without a display the window shell cannot be built: a fatal start-up
// failure like any other.
TEST(Startup, AWindowShellThatCannotBeBuiltEndsWith101AndAPanicLine) {
  HostFolders folders("no-display");
  HostProcess host(test_host(), folders, {}, {"TARVELIX_SHELL", "DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(host.wait_exit(), 101);
  const auto panic = early_panic_line(folders, test_host());
  ASSERT_TRUE(panic) << "no process.panic line in the early log file";
  const std::string message = panic->value("message", "");
  EXPECT_NE(message.find("failed to build the application: cannot open a display for the window"), std::string::npos)
      << message;
}

// A FIFO planted where the early log file goes: the records buffered until
// the exit are dropped and the exit does not wait for a reader.
TEST(Startup, AFifoAtTheEarlyLogPathDoesNotHoldTheExit) {
  HostFolders folders("early-log-fifo");
  const auto planted = early_log_file(folders, test_host());
  std::filesystem::create_directories(planted.parent_path());
  ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
  HostProcess host(test_host(), folders);
  host.send(R"({"exit":true})");
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_TRUE(std::filesystem::is_fifo(planted));
}

// Second starts by the program's own path and through a link to it, as an
// installed link on the PATH or a URL handler starts it: both are this client.

TEST(Startup, ACorruptMachineFileEndsWith101NamingTheFileAndTheReason) {
  HostFolders folders("corrupt-machine-file");
  const auto machine_file = folders.data / "tarvelix" / "machine.json";
  std::filesystem::create_directories(machine_file.parent_path());
  std::ofstream(machine_file) << "{\"registry\":";
  HostProcess host(test_host(), folders);
  EXPECT_EQ(host.wait_exit(), 101);
  EXPECT_FALSE(host.next_message(std::chrono::milliseconds(0)));
  EXPECT_EQ(host.standard_error(),
            "failed to build the application: machine file " + machine_file.string() +
                " is not JSON: [json.exception.parse_error.101] parse error at line 1, column 13: syntax error while "
                "parsing value - unexpected end of input; expected '[', '{', or a literal\n");
}

// The host keeps reading while nobody reads what it writes: each answer
// echoes a 1 MiB id, far more than a pipe holds, so the first answer blocks
// the output and two more large lines must still go in.
TEST(Startup, InputIsReadWhileOutputIsBlocked) {
  HostFolders folders("blocked-output");
  HostProcess host(test_host(), folders);
  const std::string id(1 << 20, 'x');
  const auto line = [&](const char* suffix) {
    return R"({"id":")" + id + suffix + R"(","cmd":"no_such_command","args":{}})";
  };
  ASSERT_TRUE(host.send_within(line("1"), std::chrono::seconds(20)));
  ASSERT_TRUE(host.wait_until_output_full());
  for (const char* suffix : {"2", "3"}) {
    ASSERT_TRUE(host.send_within(line(suffix), std::chrono::seconds(20)))
        << "the host stopped reading at line " << suffix;
  }
  for (const char* suffix : {"1", "2", "3"}) {
    auto answer = host.wait_for([&](const core::Json& m) { return m.value("id", "") == id + suffix; });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["err"], "Command no_such_command not found");
  }
}

TEST(Startup, ASecondStartWithADeepLinkReachesTheFirstInstance) {
  HostFolders folders("second-start");
  const auto link = folders.root / "bin" / "tarvelix-technician";
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(test_host(), link);
  HostProcess first(test_host(), folders);
  first.send(R"({"id":1,"cmd":"take_client_launch","args":{}})");
  ASSERT_EQ(first.answer(1).value()["ok"], nullptr);  // its own start left nothing pending

  // The test build's edition: business, oversea, no team.
  const std::string target =
      "--tarvelix-target=" + core::to_hex_lower(core::sha256(core::as_bytes("business:oversea:normal"))).substr(0, 16);
  int id = 2;
  for (const auto& [program, order] : {std::pair{test_host(), "A1-23"}, std::pair{link.string(), "B4-56"}}) {
    SCOPED_TRACE(program);
    HostProcess second(program, folders, {target, std::string("tarvelix-tech-global://open?orderId=") + order});
    EXPECT_EQ(second.wait_exit(), 0);

    auto event = first.wait_for([](const core::Json& m) { return m.value("event", "") == "client-launch"; });
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)["payload"], nullptr);
    first.send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"take_client_launch","args":{}})");
    EXPECT_EQ(core::to_json_text(first.answer(id).value()["ok"]),
              std::string(R"({"wrongClient":false,"orderId":")") + order + R"("})");
    ++id;
  }
  first.send(R"({"exit":true})");
  EXPECT_EQ(first.wait_exit(), 0);
}

}  // namespace
}  // namespace tarvelix::e2e

namespace tarvelix::e2e {
namespace {

TEST(Startup, TheBuiltInShellPageIsServed) {
  HostFolders folders("builtin-page");
  HostProcess host(build_file("tarvelix-technician-test"), folders);
  host.send(R"({"id":1,"fetch":"builtin://localhost/index.html"})");
  auto page = host.wait_for([](const core::Json& m) { return m.value("id", 0) == 1 && m.contains("status"); });
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ((*page)["status"], 200);
  EXPECT_EQ((*page)["headers"]["Content-Type"], "text/html");
  host.send(R"({"id":2,"fetch":"builtin://localhost/favicon.ico"})");
  auto icon = host.wait_for([](const core::Json& m) { return m.value("id", 0) == 2 && m.contains("status"); });
  EXPECT_EQ(icon.value()["status"], 404);
}

}  // namespace
}  // namespace tarvelix::e2e
