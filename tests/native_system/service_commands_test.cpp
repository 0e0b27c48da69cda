// The service commands as the page calls them, through the in-process host:
// exact answers and texts, the stand-in's state after each, the records, and
// how often a command replaces the machine file the stand-ins are kept in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "platform/standin/registry_standin.h"
#include "platform/testing/jumping_clock.h"
#include "support/files.h"
#include "support/host_harness.h"

namespace tarvelix::native_system {
namespace {

using core::Json;
using logstore::RecordJson;
using test_support::Host;
using test_support::HostOptions;

// Where a created service keeps its registry values. The tests read it directly to see that the
// service commands and the registry agree.
const platform::RegistryKey agent_key{platform::RegistryHive::local_machine,
                                      "SYSTEM\\CurrentControlSet\\Services\\Agent"};

// The full answer of a call that succeeded, already wrapped in "ok". Its counterpart for failures
// below leaves the wrapping to the caller.
Json ok(std::string stdout_text) {
  return {{"ok", {{"code", 0}, {"signal", nullptr}, {"stdout", std::move(stdout_text)}, {"stderr", ""}}}};
}

// Returns the bare result without the "ok" around it, because the query for many services places
// such a result under each name. Single commands wrap it themselves.
Json output(std::int32_t code, std::string stderr_text) {
  return {{"code", code}, {"signal", nullptr}, {"stdout", ""}, {"stderr", std::move(stderr_text)}};
}

// The name is the one the caller used, not the one stored, so a query for "agent" expects "agent"
// back. The state carries its number and word together, as in "4  RUNNING".
std::string status_text(const std::string& name, const std::string& state, std::uint32_t pid) {
  return "SERVICE_NAME: " + name + "\r\n        STATE              : " + state +
         "\r\n        PID                : " + std::to_string(pid) + "\r\n";
}

// The replaces of one file of a folder since the last count.
class ReplaceCounter {
 public:
  // Non-blocking mode is what lets take() return once the queue is empty instead of waiting for a
  // further rename.
  explicit ReplaceCounter(const std::filesystem::path& file)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(file.filename()) {
    // The watch is on the folder, since a rename puts a different file in place and a watch on the
    // old file would stay with that one. Only files moved into the folder are reported, so a plain
    // write in place is not counted.
    if (fd_ >= 0) ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO);
  }
  ~ReplaceCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ready() const { return fd_ >= 0; }

  // The kernel queues the event during the rename, before the call answers.
  int take() {
    int count = 0;
    // The bytes are read as inotify_event structures below, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      // An empty queue makes the read fail, which is the normal way out. Reading takes events off
      // the queue, so the next call counts from here.
      if (length <= 0) return count;
      // One read can return several events of different lengths, laid end to end.
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The name is padded with zero bytes and len includes that padding, so the view is built
        // up to the first zero. An event without a name has len 0 and must not have its name read.
        if (event->len > 0 && std::string_view(event->name) == name_) ++count;
        // For a len of 16 the step is the 16-byte header plus 16, which lands on the next event.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  const int fd_;
  const std::string name_;
};

// The system's text for code 1060. The commands put their own opening and the service name before
// it.
const std::string not_installed = "The specified service does not exist as an installed service. (0x80070424)";

// With this clock the elapsed times in the records are exact, such as 200 ms for a start and 0 ms
// for a delete, so the tests can compare whole messages.
HostOptions jumping_clock() {
  HostOptions options;
  options.seed = [](platform::Platform& platform) { platform.clock = std::make_shared<platform::JumpingClock>(); };
  return options;
}

class ServiceCommandsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on to read records
  // without a store.
  void SetUp() override {
    ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host.wait_for_store());
  }

  std::vector<RecordJson> records(const std::string& event, std::size_t count) { return host.records(event, count); }

  // Reads through the host's own platform, so it sees what the commands wrote.
  platform::Registry& registry() { return *host.platform().registry; }

  Host host{jumping_clock()};
};

TEST_F(ServiceCommandsTest, ALifeCycleAsThePageSeesIt) {
  // The quotes belong to the stored command line: they hold together a path with a blank, and the
  // argument follows after them. The config answer below must return the line unchanged.
  EXPECT_EQ(host.call("native_service_create", {{"name", "Agent"},
                                                {"binPath", "\"C:\\Program Files\\Agent\\agent.exe\" --service"},
                                                {"displayName", "The Agent"}}),
            ok("[SC] CreateService SUCCESS name=Agent\r\n"));
  // The request names no start type, so this 2 is the command's default; the config answer shows
  // it as START_TYPE.
  EXPECT_EQ(registry().read_value(agent_key, "Start"), platform::RegistryValue::dword(2));

  // Service names match without regard to case, while the answer repeats the caller's spelling.
  // The new service is stopped and has process id 0.
  EXPECT_EQ(host.call("native_service_query", {{"name", "agent"}}), ok(status_text("agent", "1  STOPPED", 0)));
  EXPECT_EQ(host.call("native_service_config", {{"name", "AGENT"}}),
            ok("[SC] QueryServiceConfig SUCCESS\r\n"
               "SERVICE_NAME: AGENT\r\n"
               "        TYPE               : 16\r\n"
               "        START_TYPE         : 2\r\n"
               "        ERROR_CONTROL      : 1\r\n"
               "        BINARY_PATH_NAME   : \"C:\\Program Files\\Agent\\agent.exe\" --service\r\n"
               "        LOAD_ORDER_GROUP   : \r\n"
               "        TAG                : 0\r\n"
               "        DISPLAY_NAME       : The Agent\r\n"));

  // The stand-in shows START_PENDING first; the wait polls again after a
  // tenth of the 2 s wait hint.
  EXPECT_EQ(host.call("native_service_start", {{"name", "Agent"}}), ok(status_text("Agent", "4  RUNNING", 4100)));

  const Json running = {
      {"code", 0}, {"signal", nullptr}, {"stdout", status_text("Agent", "4  RUNNING", 4100)}, {"stderr", ""}};
  // The answer is an object keyed by name, so asking twice for "Agent" gives one entry. The
  // missing service gets its own 1060 result and does not fail the whole call.
  EXPECT_EQ(
      host.call("native_service_query_many", {{"names", {"Agent", "Missing", "Agent"}}}),
      Json({{"ok",
             {{"Agent", running}, {"Missing", output(1060, "failed to open service Missing: " + not_installed)}}}}));
  // No names is a valid request with an empty object as its answer.
  EXPECT_EQ(host.call("native_service_query_many", {{"names", Json::array()}}), Json({{"ok", Json::object()}}));

  // Unlike start, stop does not wait for the final state: it answers STOP_PENDING with the process
  // id still set, and the query after it sees STOPPED with id 0.
  EXPECT_EQ(host.call("native_service_stop", {{"name", "agent"}}), ok(status_text("agent", "3  STOP_PENDING", 4100)));
  EXPECT_EQ(host.call("native_service_query", {{"name", "Agent"}}), ok(status_text("Agent", "1  STOPPED", 0)));
  // Stopping a stopped service is a result with code 1062 under "ok", not an "err" answer.
  EXPECT_EQ(
      host.call("native_service_stop", {{"name", "Agent"}}),
      Json({{"ok", output(1062, "failed to stop service Agent: The service has not been started. (0x80070426)")}}));

  // Deleting a running service only marks it: it keeps running, and a
  // second delete is refused.
  EXPECT_EQ(host.call("native_service_start", {{"name", "Agent"}}), ok(status_text("Agent", "4  RUNNING", 4104)));
  EXPECT_EQ(host.call("native_service_delete", {{"name", "Agent"}}), ok("[SC] DeleteService SUCCESS name=Agent\r\n"));
  // The pending delete is visible in the registry as a flag, while the key itself stays as long as
  // the service runs.
  EXPECT_EQ(registry().read_value(agent_key, "DeleteFlag"), platform::RegistryValue::dword(1));
  // The process id is still 4104, the one from the second start, so the delete did not disturb the
  // running process.
  EXPECT_EQ(host.call("native_service_query", {{"name", "Agent"}}), ok(status_text("Agent", "4  RUNNING", 4104)));
  EXPECT_EQ(host.call("native_service_delete", {{"name", "Agent"}}),
            Json({{"ok", output(1072,
                                "failed to delete service Agent: The specified service has been marked for "
                                "deletion. (0x80070430)")}}));

  // It goes once it has stopped, its key with it.
  EXPECT_EQ(host.call("native_service_stop", {{"name", "Agent"}}), ok(status_text("Agent", "3  STOP_PENDING", 4104)));
  // The order of these two queries matters: the first still finds the marked service and reports
  // it stopped, and the next one no longer finds it.
  EXPECT_EQ(host.call("native_service_query", {{"name", "Agent"}}), ok(status_text("Agent", "1  STOPPED", 0)));
  EXPECT_EQ(host.call("native_service_query", {{"name", "Agent"}}),
            Json({{"ok", output(1060, "failed to open service Agent: " + not_installed)}}));
  EXPECT_EQ(registry().open_key(agent_key, platform::RegistryAccess::read),
            std::unexpected(platform::windows_errors::file_not_found));
}

TEST_F(ServiceCommandsTest, CreateRefusesNamesWithControlCharacters) {
  const std::string invalid_name = "The filename, directory name, or volume label syntax is incorrect. (0x8007007B)";
  // The first name is given its length of 6, as a string built from the literal alone would end at
  // the zero byte and hold just "Age".
  for (const std::string& name :
       {std::string("Age\0nt", 6), std::string("Age\tnt"), std::string("Agent\n"), std::string("Age\r\nnt")}) {
    SCOPED_TRACE(name);
    // The refused name comes back whole in the text, control characters included, and so does the
    // zero byte.
    EXPECT_EQ(
        host.call("native_service_create", {{"name", name}, {"binPath", "C:\\agent.exe"}, {"displayName", "Agent"}}),
        Json({{"ok", output(123, "failed to create service " + name + ": " + invalid_name)}}));
    // Shows that the refused create left no service behind under that name.
    EXPECT_EQ(host.call("native_service_query", {{"name", name}}),
              Json({{"ok", output(1060, "failed to open service " + name + ": " + not_installed)}}));
  }
  // One finished record for each of the four names. A bad name counts as "failed", unlike a
  // missing service, whose stop or delete is recorded as "skipped".
  const auto finished = records("native.native_service_create.finished", 4);
  ASSERT_EQ(finished.size(), 4u);
  for (const auto& record : finished) {
    EXPECT_EQ(RecordJson::parse(record.value("details_json", "{}"))["outcome"], "failed");
  }
}

// The machine file as a create leaves it: the service and its key with every
// value, both sections written whole.
constexpr std::string_view kFileWithAgent = R"({
  "registry": {
    "HKEY_LOCAL_MACHINE": {
      "SYSTEM\\CurrentControlSet\\Services\\Agent": {
        "values": {
          "Type": {
            "type": "REG_DWORD",
            "data": 16
          },
          "Start": {
            "type": "REG_DWORD",
            "data": 2
          },
          "ErrorControl": {
            "type": "REG_DWORD",
            "data": 1
          },
          "ImagePath": {
            "type": "REG_EXPAND_SZ",
            "data": "C:\\Agent\\agent.exe"
          },
          "DisplayName": {
            "type": "REG_SZ",
            "data": "The Agent"
          },
          "ObjectName": {
            "type": "REG_SZ",
            "data": "LocalSystem"
          }
        }
      }
    },
    "HKEY_CURRENT_USER": {}
  },
  "services": {
    "Agent": {
      "type": 16,
      "startType": 2,
      "errorControl": 1,
      "binaryPath": "C:\\Agent\\agent.exe",
      "loadOrderGroup": "",
      "tag": 0,
      "displayName": "The Agent",
      "state": 1,
      "checkpoint": 0,
      "waitHint": 0,
      "reads": 1,
      "processId": 0
    }
  }
}
)";

// Once for a change of a service and its key, never for a call that changes
// nothing: counted as the renames over the file that the kernel reports.
TEST(ServiceMachineFileWrites, AChangeOfAServiceAndItsKeyIsOneReplace) {
  HostOptions options;
  // Starts the host from an empty machine file, so what the file holds after the create comes from
  // that one call.
  options.machine_file = Json::object();
  Host host(std::move(options));
  const auto path = host.folder() / "machine.json";
  // The watch begins with the host already up, so replaces made during its start are not in the
  // counts.
  ReplaceCounter replaces(path);
  ASSERT_TRUE(replaces.ready()) << errno;
  const Json agent = {{"name", "Agent"}, {"binPath", "C:\\Agent\\agent.exe"}, {"displayName", "The Agent"}};

  EXPECT_EQ(host.call("native_service_create", agent), ok("[SC] CreateService SUCCESS name=Agent\r\n"));
  // The create changes two sections, the registry key and the service. A count of 2 would mean
  // that a reader could find the file with one of them missing.
  EXPECT_EQ(replaces.take(), 1);
  // Compares the text itself, so the order of the members, the indentation and the final line
  // break are part of what is checked.
  EXPECT_EQ(test_support::read_file(path), kFileWithAgent);

  EXPECT_EQ(
      host.call("native_service_create", agent),
      Json({{"ok",
             {{"code", 1073},
              {"signal", nullptr},
              {"stdout", ""},
              {"stderr", "failed to create service Agent: The specified service already exists. (0x80070431)"}}}}));
  EXPECT_EQ(host.call("native_service_query", {{"name", "Agent"}}),
            ok("SERVICE_NAME: Agent\r\n        STATE              : 1  STOPPED\r\n"
               "        PID                : 0\r\n"));
  // Covers both calls since the last count: the refused second create and the query. A rewrite
  // with equal content would also be caught, since renames are counted and not differences.
  EXPECT_EQ(replaces.take(), 0);

  EXPECT_EQ(host.call("native_service_delete", {{"name", "Agent"}}), ok("[SC] DeleteService SUCCESS name=Agent\r\n"));
  // The earlier counts emptied the queue, so this 1 belongs to the delete alone, which removes the
  // service and its key together.
  EXPECT_EQ(replaces.take(), 1);
  // The key's parent, made with it, stays.
  EXPECT_EQ(test_support::read_file(path), R"({
  "registry": {
    "HKEY_LOCAL_MACHINE": {
      "SYSTEM\\CurrentControlSet\\Services": {}
    },
    "HKEY_CURRENT_USER": {}
  },
  "services": {}
}
)");
}

// The members of a record that a run repeats exactly, its fields among them.
RecordJson stable(const RecordJson& record) {
  RecordJson kept = RecordJson::object();
  // Members outside this list are dropped, so an exact comparison does not depend on them.
  for (const char* key : {"event", "level", "module", "message"}) kept[key] = record[key];
  const auto fields = RecordJson::parse(record.value("details_json", "{}"));
  // The fields are added only when there are some, so the expected timing records can be written
  // without a "fields" member.
  if (!fields.empty()) kept["fields"] = fields;
  return kept;
}

TEST_F(ServiceCommandsTest, EachCommandWritesItsRecords) {
  // The order of these calls is the order of the records expected below, so a call added or moved
  // here changes those lists too.
  host.call("native_service_create", {{"name", "Agent"}, {"binPath", "C:\\agent.exe"}, {"displayName", ""}});
  host.call("native_service_start", {{"name", "Agent"}});
  host.call("native_service_config", {{"name", "Agent"}});
  // This service was not created, which gives the 1060 outcome.
  host.call("native_service_stop", {{"name", "Nope"}});
  host.call("native_service_stop", {{"name", "Agent"}});
  // The service was stopped by the call before, so this one meets code 1062.
  host.call("native_service_stop", {{"name", "Agent"}});
  // The service is already stopped, so it goes at once and the second delete finds nothing: 1060,
  // not the 1072 of a service marked for deletion.
  host.call("native_service_delete", {{"name", "Agent"}});
  host.call("native_service_delete", {{"name", "Agent"}});
  host.call("native_service_query", {{"name", "Agent"}});

  // Builds a record in the form that stable() returns, with the parts common to these events
  // filled in.
  const auto info = [](const std::string& event, const std::string& message) {
    return RecordJson{{"event", "native.native_system.native.system.service." + event},
                      {"level", "info"},
                      {"module", "app::native_system"},
                      {"message", "[NATIVE_SYSTEM] service " + message}};
  };
  // The ready record counts the wait from after the start call: one poll
  // pending, a sleep of 200 ms, one poll running.
  EXPECT_THAT(records("native.native_system.native.system.service.start.ready.name.elapsed.ms", 1),
              ::testing::ElementsAre(::testing::ResultOf(
                  stable, info("start.ready.name.elapsed.ms", "start ready name=Agent elapsed=200ms"))));
  std::vector<RecordJson> timings;
  for (const auto& record : records("", 0)) {
    // The suffix leaves out the ready record, whose event ends in "name.elapsed.ms" without
    // "code". The module leaves out the query's record, which is written under "native".
    if (record["module"] == "app::native_system" && record["event"].get<std::string>().ends_with(".code.elapsed.ms")) {
      timings.push_back(stable(record));
    }
  }
  // Eight records for the nine calls, as the query is not among them. The 200 ms of the start is
  // its wait between two polls; the others do not sleep.
  EXPECT_THAT(timings,
              ::testing::ElementsAre(info("create.name.code.elapsed.ms", "create name=Agent code=0 elapsed=0ms"),
                                     info("start.name.code.elapsed.ms", "start name=Agent code=0 elapsed=200ms"),
                                     info("config.name.code.elapsed.ms", "config name=Agent code=0 elapsed=0ms"),
                                     info("stop.name.code.elapsed.ms", "stop name=Nope code=1060 elapsed=0ms"),
                                     info("stop.name.code.elapsed.ms", "stop name=Agent code=0 elapsed=0ms"),
                                     info("stop.name.code.elapsed.ms", "stop name=Agent code=1062 elapsed=0ms"),
                                     info("delete.name.code.elapsed.ms", "delete name=Agent code=0 elapsed=0ms"),
                                     info("delete.name.code.elapsed.ms", "delete name=Agent code=1060 elapsed=0ms")));

  // Reduces the finished records of one command to the fields compared here, with an empty reason
  // where a record has none.
  const auto outcomes = [&](const std::string& operation, std::size_t count) {
    std::vector<RecordJson> found;
    for (const auto& record : records("native." + operation + ".finished", count)) {
      const auto fields = stable(record)["fields"];
      found.push_back(
          {{"outcome", fields["outcome"]}, {"reason", fields.value("reason", "")}, {"code", fields["code"]}});
    }
    return found;
  };
  // A started record is written for all three stops, including the one for a service that does not
  // exist.
  EXPECT_EQ(records("native.native_service_stop.started", 3).size(), 3u);
  // A stop with nothing left to do is a skip, and the reason tells a missing service from one that
  // had already stopped.
  EXPECT_THAT(outcomes("native_service_stop", 3),
              ::testing::ElementsAre(
                  RecordJson{{"outcome", "skipped"}, {"reason", "service_not_installed"}, {"code", 1060}},
                  RecordJson{{"outcome", "success"}, {"reason", ""}, {"code", 0}},
                  RecordJson{{"outcome", "skipped"}, {"reason", "service_already_stopped"}, {"code", 1062}}));
  EXPECT_THAT(
      outcomes("native_service_delete", 2),
      ::testing::ElementsAre(RecordJson{{"outcome", "success"}, {"reason", ""}, {"code", 0}},
                             RecordJson{{"outcome", "skipped"}, {"reason", "service_not_installed"}, {"code", 1060}}));

  // A query writes no start record, and its worker notes what it saw.
  EXPECT_THAT(records("native.native_service_query.started", 0), ::testing::IsEmpty());
  // The query's observation differs from the timing records above: level debug, a fixed message,
  // and the name and code in its fields instead of in the text.
  EXPECT_THAT(records("native.native_system.native.system.service.query.name.code.elapsed.ms", 1),
              ::testing::ElementsAre(::testing::ResultOf(
                  stable, RecordJson{{"event", "native.native_system.native.system.service.query.name.code.elapsed.ms"},
                                     {"level", "debug"},
                                     {"module", "native"},
                                     {"message", "Native query observation"},
                                     {"fields", {{"serviceName", "Agent"}, {"code", 1060}, {"result", ""}}}})));
}

}  // namespace
}  // namespace tarvelix::native_system
