// Calls of one kind that stall (a service start that never progresses, a
// probe nobody answers, a pipe peer and a VPN client daemon that accept and
// never reply, a store, a hosts file or the machine file another program
// holds locked, extracts) by count, with quick calls of other kinds sent
// beside them: those answer within a second, and the stalled ones in their
// own time once let go. A burst of quick calls stays under the host's bound
// on threads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/task_runtime.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/standin/service_manager_standin.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/test_platform.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "support/file_lock_holder.h"
#include "support/files.h"
#include "support/host_harness.h"
#include "support/loopback_listener.h"
#include "support/network_namespace.h"
#include "support/random_content.h"
#include "support/seven_zip_tool.h"
#include "support/skip_or_fail.h"
#include "support/sqlite_shell.h"
#include "support/update_lock_file.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_options.h"
#include "usb/vh_pipe.h"
#include "usb_pipe/held_reply.h"
#include "vpn_client/client_commands.h"

namespace tarvelix::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A quick call answers within a second; under AddressSanitizer, beside
// sixteen suites on two cores, within three (a stalled neighbour that
// held it would keep it for its whole stall).
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kQuick = 3s;
#else
constexpr auto kQuick = 1s;
#endif
constexpr std::size_t kCounts[] = {33, 64, 200};
constexpr std::uint64_t kProbeTimeoutMs = 2000;

std::size_t lane_bound(core::Lane lane) { return core::RuntimeSize::kLaneThreads[static_cast<std::size_t>(lane)]; }

// One slow kind: how its host is made, how `count` of its calls are sent
// and known to be stalled, how they are let go, and what each answers.
struct SlowKind {
  std::string name;                      // its command, left out of the quick calls beside it
  std::vector<std::string> family = {};  // other commands that wait as it does, left out too
  std::function<void(HostOptions&)> options = [](HostOptions&) {};
  // Sends the stalled calls and waits until they are stalled; false when
  // they never were, or the kind cannot run here (with `skip` said).
  std::function<bool(Host&, std::size_t count, std::vector<int>& calls, std::string& skip)> stall = {};
  // Lets them go; what it gives is kept until every one has answered.
  std::function<std::shared_ptr<void>(Host&)> release = [](Host&) { return nullptr; };
  std::function<void(const Json& answer)> check = [](const Json& answer) {
    EXPECT_TRUE(answer.contains("ok") || answer.contains("err")) << answer;
  };
  // How long the last stalled call may take once let go.
  std::chrono::milliseconds settle = 20s;
};

struct QuickCall {
  std::string command;
  Json args;
  // Answers besides "ok" that are as quick and as much the call's own.
  std::vector<Json> refusals = {};
};

const QuickCall kQuickCalls[] = {
    {"native_service_query", {{"name", "Missing"}}},
    {"native_path_exists_many", {{"paths", {"C:\\Windows"}}}},
    // The start records of hundreds of calls sent at once can fill the
    // store's writer queue, which then refuses the page's records at once.
    {"telemetry_append",
     {{"events", Json::array({{{"event_id", "quick"}, {"occurred_at", 1}, {"level", "info"}, {"event", "web.q"}}})}},
     {Json({{"err", "log writer queue full"}})}},
};

// Every quick call of another kind answers within `kQuick`.
void expect_quick_calls_answer(Host& host, const SlowKind& kind) {
  for (const auto& quick : kQuickCalls) {
    if (quick.command == kind.name || std::ranges::count(kind.family, quick.command) > 0) continue;
    for (int i = 0; i < 3; ++i) {
      const auto sent = Clock::now();
      const Json answer = host.call(quick.command, quick.args, 5s);
      const auto took = Clock::now() - sent;
      EXPECT_TRUE(answer.contains("ok") || std::ranges::count(quick.refusals, answer) > 0)
          << quick.command << ": " << answer;
      EXPECT_LT(took, kQuick) << quick.command << " waited "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
  }
}

SlowKind stalled_service_start() {
  auto clock = std::make_shared<std::shared_ptr<platform::ManualClock>>();
  SlowKind kind{.name = "native_service_start"};
  kind.options = [clock](HostOptions& options) {
    options.seed = [clock](platform::Platform& platform) { *clock = platform::with_manual_clock(platform); };
  };
  kind.stall = [clock](Host& host, std::size_t count, std::vector<int>& calls, std::string&) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "Stall" + std::to_string(i);
      if (!host.call("native_service_create", {{"name", name}, {"binPath", "C:\\s.exe"}, {"displayName", name}})
               .contains("ok")) {
        return false;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      calls.push_back(host.send_call("native_service_start", {{"name", "Stall" + std::to_string(i)}}));
    }
    // Each start shows START_PENDING and sleeps before it polls again.
    return (*clock)->await_waiters(std::min(count, lane_bound(core::Lane::service_waits)));
  };
  kind.release = [clock](Host&) {
    // Every start polls again and finds its service running; those queued
    // behind the lane's bound sleep only once they run, so the clock moves
    // on whenever one sleeps. Other parts of the host sleep on the clock
    // too, so its steps are paced: a start between its call and its first
    // look would otherwise see its 600 s go by at once.
    return std::make_shared<std::jthread>([clock](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any paced;
      std::unique_lock lock(mutex);
      while (!paced.wait_for(lock, stop, 20ms, [] { return false; }) && !stop.stop_requested()) {
        if ((*clock)->await_waiters(1, 50ms)) (*clock)->advance(1s);
      }
    });
  };
  kind.check = [](const Json& answer) {
    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_NE(answer["ok"]["stdout"].get<std::string>().find("RUNNING"), std::string::npos) << answer;
  };
  return kind;
}

SlowKind unanswered_probe() {
  auto silent = std::make_shared<LoopbackListener>(0);
  SlowKind kind{.name = "native_tcp_port_probe"};
  kind.stall = [silent](Host& host, std::size_t count, std::vector<int>& calls, std::string& skip) {
    if (!silent->ok() || !silent->fill()) {
      skip = "cannot fill a loopback listener's accept queue";
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      calls.push_back(host.send_call(
          "native_tcp_port_probe", {{"host", "127.0.0.1"}, {"port", silent->port()}, {"timeoutMs", kProbeTimeoutMs}}));
    }
    return true;
  };
  kind.check = [](const Json& answer) {
    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer["ok"]["reachable"], false) << answer;
    EXPECT_EQ(answer["ok"]["errorKind"], "timeout") << answer;
  };
  // Each probe answers at its own timeout, all of them at once.
  kind.settle = std::chrono::milliseconds(kProbeTimeoutMs) + 3s;
  return kind;
}

SlowKind stalled_pipe_peer() {
  auto held = std::make_shared<HeldReply>("late");
  auto client = std::make_shared<std::unique_ptr<FakeVhClient>>();
  SlowKind kind{.name = "usb_pipe_request"};
  kind.stall = [held, client](Host& host, std::size_t count, std::vector<int>& calls, std::string&) {
    *client = std::make_unique<FakeVhClient>(host.folder() / "runtime" / "pipes" / "vhclient",
                                             [held](const std::string&) { return held->wait(); });
    for (std::size_t i = 0; i < count; ++i) calls.push_back(host.send_call("usb_pipe_request", {{"command", "LIST"}}));
    // One exchange waits for the reply, the others for the pipe's lock.
    auto& lock = host.shell().state<usb::VhPipe>()->vh_pipe_lock;
    const std::size_t waiting = std::min(count, lane_bound(core::Lane::vh_pipe));
    return (*client)->await_requests(1) && eventually([&] { return lock.queued() == waiting; });
  };
  kind.release = [held](Host&) {
    held->give();
    return nullptr;
  };
  kind.check = [](const Json& answer) { EXPECT_EQ(answer, Json({{"ok", "late"}})); };
  return kind;
}

SlowKind stalled_vpn_daemon() {
  auto daemon = std::make_shared<LoopbackListener>(4096);
  SlowKind kind{.name = "ov_client_account_status"};
  kind.options = [daemon](HostOptions& options) {
    options.seed = [daemon](platform::Platform& platform) {
      const platform::RegistryKey client_key{platform::RegistryHive::local_machine,
                                             "Software\\SoftEther Project\\SoftEther VPN\\Client"};
      ASSERT_TRUE(platform.registry->create_key(client_key));
      ASSERT_TRUE(
          platform.registry->write_value(client_key, "RpcPort", platform::RegistryValue::dword(daemon->port())));
    };
  };
  kind.stall = [daemon](Host& host, std::size_t count, std::vector<int>& calls, std::string& skip) {
    if (!in_own_network_namespace()) {
      skip = "no network namespace of its own, so the client's fixed ports may be taken";
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      calls.push_back(host.send_call("ov_client_account_status", {{"config", client_config()}}));
    }
    // The command holding the lock waits on the daemon; the rest on the lock.
    return daemon->ok() && daemon->has_waiting_connection(10s);
  };
  kind.release = [daemon](Host&) {
    daemon->close();
    return nullptr;
  };
  kind.settle = 60s;
  return kind;
}

SlowKind locked_store() {
  auto session = std::make_shared<std::unique_ptr<SqliteSession>>();
  SlowKind kind{.name = "telemetry_append"};
  kind.options = [](HostOptions& options) {
    options.telemetry = [](telemetry::TelemetryOptions& telemetry) { telemetry.store.pauses.reply_wait = 300ms; };
  };
  kind.stall = [session](Host& host, std::size_t count, std::vector<int>& calls, std::string& skip) {
    if (!sqlite3_installed()) {
      skip = "the sqlite3 shell is not installed";
      return false;
    }
    *session = std::make_unique<SqliteSession>(host.telemetry().published_store().get()->folder() / "logs.sqlite");
    if (!(*session)->run("BEGIN IMMEDIATE;")) return false;
    for (std::size_t i = 0; i < count; ++i) calls.push_back(host.send_call("telemetry_append", kQuickCalls[2].args));
    return true;
  };
  kind.release = [session](Host& host) {
    // The shutdown keeps its own limits while the appends wait on the store.
    const auto sent = Clock::now();
    EXPECT_EQ(host.call("telemetry_shutdown", Json::object(), 10s), Json({{"ok", nullptr}}));
    EXPECT_LT(Clock::now() - sent, 2500ms);
    (*session)->run("COMMIT;");
    session->reset();
    return nullptr;
  };
  kind.check = [](const Json& answer) {
    // Stored once the lock goes, timed out, or refused at once by the
    // writer's bounded queue.
    EXPECT_TRUE(answer == Json({{"ok", nullptr}}) || answer == Json({{"err", "timed out waiting on channel"}}) ||
                answer == Json({{"err", "log writer queue full"}}))
        << answer;
  };
  return kind;
}

// Another program holds the hosts file's update lock; the calls wait on it
// in their own lane (their bound, raised here, outlasts the quick calls),
// and the shutdown beside them keeps its own limits.
SlowKind held_hosts_file() {
  const std::string folder = "C:\\Windows\\System32\\drivers\\etc";
  auto holder = std::make_shared<std::unique_ptr<FileLockHolder>>();
  SlowKind kind{.name = "remove_hosts_entries"};
  kind.options = [](HostOptions& options) { options.update_lock_wait = 60s; };
  kind.stall = [folder, holder](Host& host, std::size_t count, std::vector<int>& calls, std::string&) {
    auto& files = *host.platform().file_system;
    if (!platform::create_folders(files, folder) || !files.write_file(folder + "\\hosts", "a # m\n")) return false;
    *holder = std::make_unique<FileLockHolder>(make_update_lock_file(
        host.folder() / "windows-drives" / "C" / "Windows" / "System32" / "drivers" / "etc" / "hosts"));
    if (!(*holder)->holds()) return false;
    for (std::size_t i = 0; i < count; ++i) {
      calls.push_back(host.send_call("remove_hosts_entries", {{"path", folder + "\\hosts"}, {"marker", "# m"}}));
    }
    // Those the lane runs have begun, and wait.
    const std::size_t started = std::min(count, lane_bound(core::Lane::hosts_file));
    return host.records("native.remove_hosts_entries.started", started).size() >= started;
  };
  kind.release = [holder](Host& host) {
    const auto sent = Clock::now();
    EXPECT_EQ(host.call("telemetry_shutdown", Json::object(), 10s), Json({{"ok", nullptr}}));
    EXPECT_LT(Clock::now() - sent, 2s);
    holder->reset();
    return nullptr;
  };
  kind.check = [](const Json& answer) { EXPECT_EQ(answer, Json({{"ok", nullptr}})); };
  return kind;
}

// Another program holds the machine file's lock; the calls wait on it, each
// for the file's own bound, in their own lane.
SlowKind locked_machine_file() {
  auto holder = std::make_shared<int>(-1);
  SlowKind kind{.name = "native_service_create", .family = {"native_service_query"}};
  kind.options = [](HostOptions& options) { options.machine_file = Json::object(); };
  kind.stall = [holder](Host& host, std::size_t count, std::vector<int>& calls, std::string&) {
    // Another program's lock: an open file of its own, as flock sees it.
    *holder = ::open((host.folder() / "machine.json.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (*holder < 0 || ::flock(*holder, LOCK_EX) != 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "Held" + std::to_string(i);
      calls.push_back(
          host.send_call("native_service_create", {{"name", name}, {"binPath", "C:\\h.exe"}, {"displayName", name}}));
    }
    return true;
  };
  kind.release = [holder](Host&) {
    ::close(*holder);
    return nullptr;
  };
  kind.check = [](const Json& answer) {
    // Refused after the bound, or made once the lock went.
    ASSERT_TRUE(answer.contains("ok")) << answer;
    const auto code = answer["ok"]["code"];
    EXPECT_TRUE(code == 0 || code == 32) << answer;
  };
  return kind;
}

SlowKind extracts() {
  SlowKind kind{.name = "extract"};
  kind.stall = [](Host& host, std::size_t count, std::vector<int>& calls, std::string& skip) {
    if (!seven_zip_installed()) {
      skip = "7z is not installed";
      return false;
    }
    const auto drive = host.folder() / "windows-drives" / "C";
    std::filesystem::create_directories(drive / "in" / "content");
    write_file(drive / "in" / "content" / "data.bin", random_bytes(2 << 20, 56));
    if (run_seven_zip("a -bd " + shell_quoted(drive / "in" / "a.7z") + " " + shell_quoted(drive / "in" / "content"))
            .exit_code != 0) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      calls.push_back(host.send_call("extract", {{"src", "C:\\in\\a.7z"}, {"dest", "C:\\out\\" + std::to_string(i)}}));
    }
    return true;
  };
  kind.check = [](const Json& answer) { EXPECT_EQ(answer, Json({{"ok", true}})); };
  kind.settle = 120s;
  return kind;
}

TEST(StalledNeighbours, QuickCallsOfOtherKindsAnswerBesideStalledOnes) {
  const std::vector<std::function<SlowKind()>> kinds = {stalled_service_start, unanswered_probe, stalled_pipe_peer,
                                                        stalled_vpn_daemon,    locked_store,     held_hosts_file,
                                                        locked_machine_file,   extracts};
  std::vector<std::string> skipped;
  for (const auto& make : kinds) {
    for (const std::size_t count : kCounts) {
      SlowKind kind = make();
      SCOPED_TRACE(kind.name + " x" + std::to_string(count));
      HostOptions options;
      kind.options(options);
      Host host(std::move(options));
      ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
      ASSERT_TRUE(host.wait_for_store());

      std::vector<int> calls;
      std::string skip;
      const bool stalled = kind.stall(host, count, calls, skip);
      if (!skip.empty()) {
        skipped.push_back(kind.name + ": " + skip);
        break;
      }
      ASSERT_TRUE(stalled) << "the calls never stalled";
      const auto stalled_at = Clock::now();
      expect_quick_calls_answer(host, kind);

      const auto releasing = kind.release(host);
      for (const int call : calls) kind.check(host.answer(call, 120s));
      EXPECT_LT(Clock::now() - stalled_at, kind.settle);
    }
  }
  if (!skipped.empty()) {
    std::string reasons;
    for (const auto& reason : skipped) reasons += reason + "; ";
    TARVELIX_SKIP_OR_FAIL(reasons);
  }
}

std::size_t process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// The process's most threads while it lives.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peak_ = std::max(peak_.load(), process_threads());
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  std::size_t stop() {
    sampler_.request_stop();
    sampler_.join();
    return peak_;
  }

 private:
  std::atomic<std::size_t> peak_ = 0;
  std::jthread sampler_;
};

// The waits that count from the call: every one of many calls stuck on one
// peer answers within its own limit of being sent, queue time included,
// and a quick one of the same family sent beside them is not held by them.
// Under AddressSanitizer hundreds of failed calls take seconds to write
// their records and answers (up to 13 s on two cores beside another
// build), so there the margin only guards against a hang and the timing is
// the optimised build's to check, with a margin for sixteen suites at once
// on two cores (before, the last calls answered several limits late).
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kAfterLimit = 30s;
#else
constexpr auto kAfterLimit = 3s;
#endif

// 1,000 probes nobody answers, then one to a port that listens: each
// answers within about its timeoutMs, that one at once, and no thread
// waits per probe.
TEST(CallLimits, EveryUnansweredProbeAnswersWithinItsTimeoutAndALiveOneAtOnce) {
  LoopbackListener silent(0);
  LoopbackListener listening(16);
  if (!silent.ok() || !silent.fill() || !listening.ok()) {
    TARVELIX_SKIP_OR_FAIL("cannot fill a loopback listener's accept queue");
  }
  Host host;
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ThreadPeak threads;
  std::vector<int> calls;
  for (int i = 0; i < 1000; ++i) {
    calls.push_back(host.send_call("native_tcp_port_probe",
                                   {{"host", "127.0.0.1"}, {"port", silent.port()}, {"timeoutMs", kProbeTimeoutMs}}));
  }
  const auto beside = Clock::now();
  const Json live = host.call("native_tcp_port_probe",
                              {{"host", "127.0.0.1"}, {"port", listening.port()}, {"timeoutMs", kProbeTimeoutMs}});
  EXPECT_LT(Clock::now() - beside, std::chrono::milliseconds(kProbeTimeoutMs))
      << "the live probe waited behind the silent ones";
  EXPECT_EQ(live["ok"]["reachable"], true) << live;
  for (const int call : calls) {
    const Json answer = host.answer(call, 30s);
    ASSERT_EQ(answer["ok"]["errorKind"], "timeout") << answer;
  }
  // Each was sent by `beside`: within its limit of that, none waited a
  // round behind others.
  EXPECT_LT(Clock::now() - beside, std::chrono::milliseconds(kProbeTimeoutMs) + kAfterLimit);
  EXPECT_LE(threads.stop(), 600u);
}

// 200 requests to a peer that accepts and never replies, with a budget of
// two seconds: each answers within its budget and the margin of being sent
// (before, a request began its budget only once a lane thread took it,
// and the last answered four budgets late).
TEST(CallLimits, EveryPipeRequestToAHungPeerAnswersWithinItsBudget) {
  constexpr auto kBudget = 2s;
  HeldReply held("never");
  Host host;
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  host.shell().state<usb::VhPipe>()->budget = kBudget;
  FakeVhClient client(host.folder() / "runtime" / "pipes" / "vhclient",
                      [&](const std::string&) { return held.wait(); });
  std::vector<int> calls;
  for (int i = 0; i < 200; ++i) calls.push_back(host.send_call("usb_pipe_request", {{"command", "LIST"}}));
  const auto sent = Clock::now();
  const std::set<std::string> at_the_deadline = {
      "VH pipe ReadFile timed out (LIST)", "VH pipe request exceeded 30 seconds (LIST)",
      "VH pipe queue timed out (LIST)", "Pipe not available within timeout (LIST)"};
  for (const int call : calls) {
    const Json answer = host.answer(call, 30s);
    EXPECT_TRUE(at_the_deadline.contains(answer["err"].value("original", ""))) << answer;
  }
  EXPECT_LT(Clock::now() - sent, kBudget + kAfterLimit);
  held.give();
}

// 300 starts that make no progress, more than their lane's threads, then a
// start that runs at its second look: no start holds a thread while it
// sleeps, so the quick one answers one poll after its call, and each
// stalled one at its stall limit from its call (before, the quick one
// waited for a lane thread until the first starts had stalled, and queued
// stalled ones took their limit again once they ran).
TEST(CallLimits, StalledServiceStartsAnswerAtTheirLimitFromTheCallBesideAQuickOne) {
  namespace states = platform::service_states;
  constexpr std::size_t kStalled = 300;
  ASSERT_GT(kStalled, lane_bound(core::Lane::service_waits));
  std::shared_ptr<platform::ManualClock> clock;
  HostOptions options;
  options.seed = [&](platform::TestPlatform& platform) {
    clock = platform::with_manual_clock(platform);
    auto& services = *platform.standins().service_manager;
    // A hint of 20 s: a poll every 2 s, a stall limit of 120 s.
    for (std::size_t i = 0; i < kStalled; ++i) {
      ASSERT_TRUE(services.add_service({.name = "Stall" + std::to_string(i),
                                        .config = {.binary_path = "C:\\s.exe"},
                                        .start_walk = {{.state = states::start_pending, .wait_hint = 20'000}}}));
    }
    ASSERT_TRUE(services.add_service(
        {.name = "Quick",
         .config = {.binary_path = "C:\\q.exe"},
         .start_walk = {{.state = states::start_pending, .checkpoint = 1}, {.state = states::running}}}));
  };
  Host host(std::move(options));
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  const auto called = clock->steady_now();
  std::vector<int> stalled;
  for (std::size_t i = 0; i < kStalled; ++i) {
    stalled.push_back(host.send_call("native_service_start", {{"name", "Stall" + std::to_string(i)}}));
  }
  const int quick = host.send_call("native_service_start", {{"name", "Quick"}});
  // Every start has looked once and sleeps; the quick one for 200 ms.
  ASSERT_TRUE(clock->await_waiters(kStalled + 1));
  clock->advance(200ms);
  const Json answer = host.answer(quick, 20s);
  EXPECT_EQ(answer["ok"]["code"], 0) << answer;
  EXPECT_EQ(clock->steady_now() - called, 200ms);
  // The stalled ones look every 2 s from 0 s and give up at 120 s.
  clock->advance(1'800ms);
  while (clock->steady_now() - called < 120s) {
    ASSERT_TRUE(clock->await_waiters(kStalled));
    clock->advance(2s);
  }
  for (std::size_t i = 0; i < kStalled; ++i) {
    const Json stall = host.answer(stalled[i], 20s);
    EXPECT_EQ(stall["ok"]["code"], 128) << stall;
    EXPECT_EQ(stall["ok"]["stderr"],
              "service Stall" + std::to_string(i) + " made no start progress for 120000ms (checkpoint=0)");
  }
}

// 1,000 quick queries in flight, of one kind and of two kinds mixed: all
// answered, with the process's threads at most 600 all along.
TEST(StalledNeighbours, ABurstOfQuickCallsStaysUnderTheThreadBound) {
  Host host;
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  ThreadPeak threads;
  for (const bool mixed : {false, true}) {
    std::vector<int> calls;
    for (int i = 0; i < 1000; ++i) {
      const auto& quick = kQuickCalls[mixed ? i % 2 : 0];
      calls.push_back(host.send_call(quick.command, quick.args));
    }
    for (const int call : calls) EXPECT_TRUE(host.answer(call, 60s).contains("ok"));
  }
  EXPECT_LE(threads.stop(), 600u);
}

}  // namespace
}  // namespace tarvelix::test_support
