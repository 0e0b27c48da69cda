// Stalled calls of one kind beside a quick call of another, through the
// built headless host: `quick_ms` is how long a native_service_query sent
// after them waits for its answer, `slow_ms` when the last stalled call
// answered (once let go, where it needs letting go), `exit_ms` the time from
// the input's end to the process being gone with the calls still in flight,
// `shutdown_ms` how long telemetry_shutdown takes beside them, `in_use` how
// many answered that the file is in use. The argument is the number of
// stalled calls. Where each stalled call must answer on its own time,
// `last_ms` is the longest wait of a call for its answer, from its own
// sending, and `threads` the process's most threads meanwhile. The program
// runs in a network namespace of its own, where the test host's fixed API
// port can be made to hang.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "e2e/host_process.h"
#include "held_reply.h"
#include "support/dropped_port.h"
#include "support/eventually.h"
#include "support/fake_api_server.h"
#include "support/file_lock_holder.h"
#include "support/held_answers.h"
#include "support/loopback_listener.h"
#include "support/network_namespace.h"
#include "support/sqlite_shell.h"
#include "support/update_lock_file.h"

namespace {

using tarvelix::e2e::HostFolders;
using tarvelix::e2e::HostProcess;
using tarvelix::e2e::start_telemetry;
using tarvelix::e2e::test_host;
using Clock = std::chrono::steady_clock;

constexpr int kQuickId = 100'000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string call_line(int id, const std::string& command, const std::string& args) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + command + R"(","args":)" + args + "}";
}

// The quick call's wait beside what is in flight.
double quick_call_ms(HostProcess& host, const std::string& command = "native_service_query",
                     const std::string& args = R"({"name":"Missing"})") {
  const auto sent = Clock::now();
  host.send(call_line(kQuickId, command, args));
  if (!host.answer(kQuickId, std::chrono::seconds(300))) return -1;
  return ms_since(sent);
}

// How long telemetry_shutdown takes beside what is in flight; -1 without
// an answer.
double shutdown_ms(HostProcess& host) {
  const auto sent = Clock::now();
  host.send(call_line(kQuickId + 1, "telemetry_shutdown", "{}"));
  if (!host.answer(kQuickId + 1, std::chrono::seconds(60))) return -1;
  return ms_since(sent);
}

// Waits for the answers of calls 1..count (some may have come while
// another answer was awaited), handing each to `each`; the time of the last.
double last_answer_ms(HostProcess& host, int count, Clock::time_point sent,
                      const std::function<void(const tarvelix::core::Json&)>& each = {}) {
  std::set<int> waiting;
  for (int id = 1; id <= count; ++id) waiting.insert(id);
  const auto answered = [&](const tarvelix::core::Json& message) {
    if (!message.contains("id") || !message["id"].is_number_integer()) return;
    if (waiting.erase(message["id"].get<int>()) && each) each(message);
  };
  for (const auto& message : host.seen()) answered(message);
  while (!waiting.empty()) {
    const auto message = host.next_message(std::chrono::seconds(300));
    if (!message) return -1;
    answered(*message);
  }
  return ms_since(sent);
}

std::size_t threads_of(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Waits for the answers of the calls sent at `sent`, each timed from its own
// sending (one read earlier, while another answer was awaited, counts as
// read now): the longest wait, and the most threads seen meanwhile.
struct EachAnswer {
  double last_ms = -1;
  std::size_t threads = 0;
};
EachAnswer each_answer(HostProcess& host, std::map<int, Clock::time_point> sent) {
  EachAnswer seen{0, threads_of(host.pid())};
  const auto answered = [&](const tarvelix::core::Json& message) {
    if (!message.contains("id") || !message["id"].is_number_integer()) return;
    const auto call = sent.find(message["id"].get<int>());
    if (call == sent.end()) return;
    seen.last_ms = std::max(seen.last_ms, ms_since(call->second));
    sent.erase(call);
  };
  for (const auto& message : host.seen()) answered(message);
  while (!sent.empty()) {
    const auto message = host.next_message(std::chrono::seconds(300));
    if (!message) return {};
    answered(*message);
    seen.threads = std::max(seen.threads, threads_of(host.pid()));
  }
  return seen;
}

void report(benchmark::State& state, const EachAnswer& seen) {
  state.counters["last_ms"] = seen.last_ms;
  state.counters["threads"] = static_cast<double>(seen.threads);
}

// Calls 1..count: probes of `port` with timeoutMs 10000.
void send_probes(HostProcess& host, int count, std::uint16_t port) {
  const std::string args = R"({"host":"127.0.0.1","port":)" + std::to_string(port) + R"(,"timeoutMs":10000})";
  for (int id = 1; id <= count; ++id) host.send(call_line(id, "native_tcp_port_probe", args));
}

void BM_ProbesToAnAddressThatNeverAnswers(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  tarvelix::test_support::LoopbackListener silent(0);
  if (!silent.ok() || !silent.fill()) return state.SkipWithError("cannot fill a loopback accept queue");
  for (auto _ : state) {
    HostFolders folders("neighbours-probes");
    HostProcess host(test_host(), folders);
    if (!start_telemetry(host)) return state.SkipWithError("telemetry did not start");
    const auto sent = Clock::now();
    send_probes(host, count, silent.port());
    state.counters["quick_ms"] = quick_call_ms(host);
    state.counters["slow_ms"] = last_answer_ms(host, count, sent);
    host.close_input();
    host.wait_exit();
  }
}
BENCHMARK(BM_ProbesToAnAddressThatNeverAnswers)->Arg(64)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExitWithProbesInFlight(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  tarvelix::test_support::LoopbackListener silent(0);
  if (!silent.ok() || !silent.fill()) return state.SkipWithError("cannot fill a loopback accept queue");
  for (auto _ : state) {
    HostFolders folders("neighbours-exit");
    HostProcess host(test_host(), folders);
    if (!start_telemetry(host)) return state.SkipWithError("telemetry did not start");
    send_probes(host, count, silent.port());
    state.counters["quick_ms"] = quick_call_ms(host);
    const auto closed = Clock::now();
    host.close_input();
    if (!host.wait_exit(std::chrono::seconds(120))) return state.SkipWithError("the host did not end");
    state.counters["exit_ms"] = ms_since(closed);
  }
}
BENCHMARK(BM_ExitWithProbesInFlight)->Arg(64)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

// The shell page's web-package check in flight at the end: `exit_ms` from
// exit_app (second argument 1) or the input's end (0) to the process being
// gone, with the API server accepting and never answering (first argument
// 0) or its address dropping packets (1).
void BM_ExitWithAHungWebCheck(benchmark::State& state) {
  if (!tarvelix::test_support::in_own_network_namespace()) return state.SkipWithError("no network namespace");
  const bool dropped = state.range(0) == 1;
  const bool by_exit_app = state.range(1) == 1;
  for (auto _ : state) {
    std::optional<tarvelix::test_support::FakeApiServer> api;
    tarvelix::test_support::HeldAnswers held;
    std::optional<tarvelix::test_support::DroppedLoopbackPort> drop;
    if (dropped) {
      if (!drop.emplace(tarvelix::test_support::kFixedApiPort).made()) return state.SkipWithError("no dropping route");
    } else {
      api.emplace(tarvelix::test_support::kFixedApiPort);
      api->route("GET", "/web/web-version/checkUpdate", held.handler());
    }
    HostFolders folders("neighbours-web-check");
    HostProcess host(test_host(), folders);
    if (!start_telemetry(host)) return state.SkipWithError("telemetry did not start");
    host.send(call_line(1, "start_bootstrap", "{}"));
    if (!host.answer(1)) return state.SkipWithError("start_bootstrap did not answer");
    // The check is in flight once its start is stored.
    const bool checking = tarvelix::test_support::eventually([&] {
      for (const auto& record : tarvelix::e2e::stored_record_bodies(folders.data)) {
        if (record.value("event", "") == "startup.runtime.web.check.started") return true;
      }
      return false;
    });
    if (!checking) return state.SkipWithError("the check did not start");
    const auto ending = Clock::now();
    if (by_exit_app) {
      host.send(call_line(2, "exit_app", "{}"));
    } else {
      host.close_input();
    }
    if (!host.wait_exit(std::chrono::seconds(120))) return state.SkipWithError("the host did not end");
    state.counters["exit_ms"] = ms_since(ending);
  }
}
BENCHMARK(BM_ExitWithAHungWebCheck)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_PipeRequestsToAPeerThatNeverReplies(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    HostFolders folders("neighbours-pipe");
    tarvelix::test_support::HeldReply held("late");
    tarvelix::test_support::FakeVhClient client(folders.runtime / "tarvelix" / "pipes" / "vhclient",
                                                [&](const std::string&) { return held.wait(); });
    HostProcess host(test_host(), folders);
    if (!start_telemetry(host)) return state.SkipWithError("telemetry did not start");
    for (int id = 1; id <= count; ++id) host.send(call_line(id, "usb_pipe_request", R"({"command":"LIST"})"));
    if (!client.await_requests(1)) return state.SkipWithError("no request reached the peer");
    state.counters["quick_ms"] = quick_call_ms(host);
    const auto released = Clock::now();
    held.give();
    state.counters["slow_ms"] = last_answer_ms(host, count, released);
    host.close_input();
    host.wait_exit();
  }
}
BENCHMARK(BM_PipeRequestsToAPeerThatNeverReplies)->Arg(64)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

// Unanswered probes, then one to a listening port: `listening_ms` is that
// one's wait.
void BM_ProbesEachWithinItsTimeout(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  tarvelix::test_support::LoopbackListener silent(0);
  tarvelix::test_support::LoopbackListener listening(4096);
  if (!silent.ok() || !silent.fill() || !listening.ok()) return state.SkipWithError("no loopback listeners");
  for (auto _ : state) {
    HostFolders folders("neighbours-each-probe");
    HostProcess host(test_host(), folders);
    if (!start_telemetry(host)) return state.SkipWithError("telemetry did not start");
    std::map<int, Clock::time_point> sent;
    const std::string args =
        R"({"host":"127.0.0.1","port":)" + std::to_string(silent.port()) + R"(,"timeoutMs":10000})";
    for (int id = 1; id <= count; ++id) {
      sent[id] = Clock::now();
      host.send(call_line(id, "native_tcp_port_probe", args));
    }
    const auto beside = Clock::now();
    host.send(
        call_line(kQuickId, "native_tcp_port_probe",
                  R"({"host":"127.0.0.1","port":)" + std::to_string(listening.port()) + R"(,"timeoutMs":10000})"));
    if (!host.answer(kQuickId, std::chrono::seconds(300))) return state.SkipWithError("no answer beside");
    state.counters["listening_ms"] = ms_since(beside);
    report(state, each_answer(host, std::move(sent)));
    host.close_input();
    host.wait_exit();
  }
}
BENCHMARK(BM_ProbesEachWithinItsTimeout)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Pipe requests to a peer that accepts and never replies, never let go.
void BM_PipeRequestsEachWithinTheirBudget(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    HostFolders folders("neighbours-each-pipe");
    tarvelix::test_support::HeldReply held("never");
    tarvelix::test_support::FakeVhClient client(folders.runtime / "tarvelix" / "pipes" / "vhclient",
                                                [&](const std::string&) { return held.wait(); });
    HostProcess host(test_host(), folders);
    if (!start_telemetry(host)) return state.SkipWithError("telemetry did not start");
    std::map<int, Clock::time_point> sent;
    for (int id = 1; id <= count; ++id) {
      sent[id] = Clock::now();
      host.send(call_line(id, "usb_pipe_request", R"({"command":"LIST"})"));
    }
    report(state, each_answer(host, std::move(sent)));
    held.give();
    host.close_input();
    host.wait_exit();
  }
}
BENCHMARK(BM_PipeRequestsEachWithinTheirBudget)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

std::optional<std::filesystem::path> store_file(const std::filesystem::path& data) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    if (entry.path().filename() == "logs.sqlite") return entry.path();
  }
  return std::nullopt;
}

void BM_AppendsToAStoreAnotherProcessLocked(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string append = R"({"events":[{"event_id":"b","occurred_at":1,"level":"info","event":"web.bench"}]})";
  for (auto _ : state) {
    HostFolders folders("neighbours-store");
    HostProcess host(test_host(), folders);
    if (!start_telemetry(host)) return state.SkipWithError("telemetry did not start");
    const auto database = store_file(folders.root);
    if (!database) return state.SkipWithError("no store file");
    tarvelix::test_support::SqliteSession session(*database);
    if (!session.run("BEGIN IMMEDIATE;")) return state.SkipWithError("the store could not be locked");
    const auto sent = Clock::now();
    for (int id = 1; id <= count; ++id) host.send(call_line(id, "telemetry_append", append));
    state.counters["quick_ms"] = quick_call_ms(host);
    state.counters["shutdown_ms"] = shutdown_ms(host);
    state.counters["slow_ms"] = last_answer_ms(host, count, sent);
    session.run("COMMIT;");
    host.close_input();
    host.wait_exit();
  }
}
BENCHMARK(BM_AppendsToAStoreAnotherProcessLocked)->Arg(33)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HostsFileUpdatesAnotherProcessLocked(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string remove = R"({"path":"C:\\Windows\\System32\\drivers\\etc\\hosts","marker":"# bench"})";
  for (auto _ : state) {
    HostFolders folders("neighbours-hosts");
    HostProcess host(test_host(), folders);
    if (!start_telemetry(host)) return state.SkipWithError("telemetry did not start");
    tarvelix::test_support::FileLockHolder other(tarvelix::test_support::make_update_lock_file(
        folders.data / "tarvelix" / "windows-drives" / "C" / "Windows" / "System32" / "drivers" / "etc" / "hosts"));
    if (!other.holds()) return state.SkipWithError("the hosts file's lock could not be held");
    const auto sent = Clock::now();
    for (int id = 1; id <= count; ++id) host.send(call_line(id, "remove_hosts_entries", remove));
    state.counters["quick_ms"] = quick_call_ms(host);
    state.counters["shutdown_ms"] = shutdown_ms(host);
    int in_use = 0;
    state.counters["slow_ms"] = last_answer_ms(host, count, sent, [&](const tarvelix::core::Json& answer) {
      if (answer.dump().find("(os error 32)") != std::string::npos) ++in_use;
    });
    state.counters["in_use"] = in_use;
    host.close_input();
    host.wait_exit();
  }
}
BENCHMARK(BM_HostsFileUpdatesAnotherProcessLocked)->Arg(64)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

// The machine file's lock held by another program: the quick call is one of
// the general lane, which touches no machine file.
void BM_MachineFileChangesAnotherProcessLocked(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    HostFolders folders("neighbours-machine-file");
    HostProcess host(test_host(), folders);
    if (!start_telemetry(host)) return state.SkipWithError("telemetry did not start");
    tarvelix::test_support::FileLockHolder other(folders.data / "tarvelix" / "machine.json.lock");
    if (!other.holds()) return state.SkipWithError("the machine file's lock could not be held");
    const auto sent = Clock::now();
    for (int id = 1; id <= count; ++id) {
      const auto name = "Held" + std::to_string(id);
      host.send(call_line(id, "native_service_create",
                          R"({"name":")" + name + R"(","binPath":"C:\\h.exe","displayName":")" + name + R"("})"));
    }
    state.counters["quick_ms"] = quick_call_ms(host, "native_path_exists_many", R"({"paths":["C:\\Windows"]})");
    state.counters["shutdown_ms"] = shutdown_ms(host);
    int in_use = 0;
    state.counters["slow_ms"] = last_answer_ms(host, count, sent, [&](const tarvelix::core::Json& answer) {
      if (answer.dump().find("is in use by another program") != std::string::npos) ++in_use;
    });
    state.counters["in_use"] = in_use;
    host.close_input();
    host.wait_exit();
  }
}
BENCHMARK(BM_MachineFileChangesAnotherProcessLocked)->Arg(64)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
