#pragma once
// The asynchronous runtime: work that may wait (on a lock, a timer, a peer
// or a device) runs on lanes, bounded pools, one for each family of
// commands that waits on one peer, lock or device, and a general one for the
// rest. A lane grows when every thread is busy, up to its bound, with a
// queue behind it; its waiters queue among themselves, so a stalled family
// (a hung peer, a held lock, a long poll) fills its own lane and no other.
//
// Lanes rather than coroutines, by measurement (bench/README, "Stalled
// neighbours", through the built host): with the waits left as thread
// waits inside their own lanes, a quick call beside 200 stalled calls of
// another kind answers in milliseconds, as with a thread a call, and the
// sum of the bounds (547) keeps a burst of calls, with the host's own
// threads, under 600 (a call whose work runs on a named thread of its own
// adds that thread while it runs).
// Suspending instead would mean rewriting every wait (the store's busy
// waits, the platform's socket and pipe reads, the SDK's calls) for no gain
// there. Two waits hold no thread, as they were cheap to write so: a service
// start sleeps between its status reads as calls at a time on the clock,
// and a port probe's connect waits with all the others on one thread of
// their own; each answers later, from a job on its command's lane.
//
// What a wait on a lane thread may do: block that thread, for as long as the
// wait takes. It holds a thread of its own lane only. Blocking work it waits
// for runs in place on the same thread (block_in_place), so a command holds
// one thread while it runs (and, where its work must run on a named thread
// of its own per call, that thread beside it: the network queries that may
// stall and the USB SDK's calls leave theirs to finish alone once they stop
// waiting for it; a pipe request its exchange, on a lane of its own, so that
// the request can stop waiting at its deadline). A wait for a job spawned
// onto the same lane, or onto a lane whose jobs wait for this one, can
// deadlock a full lane: nothing here prevents it; commands run what they
// wait for in place, or, as that exchange, spawn it onto a lane whose jobs
// wait for none of theirs. A job that panics or throws fails its own handle,
// and work run in place its own outcome; its thread lives on. The pools
// start no worker until something is spawned there.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tarvelix::core {

struct JobFailure {
  std::string message;  // the panic message or the exception's what()
};

class ThreadPool;

// The families whose waits queue among themselves.
enum class Lane : std::size_t {
  general,           // every command of no family below
  vpn_client,        // the VPN client's command lock and daemon calls
  usb_sdk,           // the USB SDK runner's turns
  vh_pipe,           // requests to the VirtualHere pipe
  vh_pipe_exchange,  // their exchanges, one at a time under the pipe's lock
  network_probes,    // port probes and network measurements
  archive,           // compress and extract
  service_waits,     // service starts and stops that wait for the state
  log_store,         // appends to the telemetry store
  background,        // refreshes and listeners that outlive a call
  hosts_file,        // hosts-file updates, which take turns on its lock
  machine_file,      // the stand-ins kept in the machine file, on its lock
  shutdown,          // the shutdown routine, which nothing else may hold up
};
inline constexpr std::size_t kLaneCount = 13;
using LaneBounds = std::array<std::size_t, kLaneCount>;

// The thread-name stem of a lane's workers.
std::string_view lane_name(Lane lane);

namespace detail {

template <class T>
struct JobState {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<T, JobFailure>> outcome;

  void finish(std::expected<T, JobFailure> value) {
    {
      std::lock_guard g(mutex);
      outcome.emplace(std::move(value));
    }
    done.notify_all();
  }
};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Runs `work` here: a panic or an escaped exception fails the outcome.
std::optional<std::string> run_caught(const std::function<void()>& work);

// Runs `fn` and fills `state`; the work, with all it holds, is gone before
// a waiter wakes, and a failing one goes as the failure unwinds.
template <class R, class F>
void fill(detail::JobState<Stored<R>>& state, std::shared_ptr<F> fn) {
  auto work = std::move(fn);
  if constexpr (std::is_void_v<R>) {
    (*work)();
    work.reset();
    state.finish(Stored<R>{});
  } else {
    Stored<R> value = (*work)();
    work.reset();
    state.finish(std::move(value));
  }
}

// Runs `work` here and lets go of it, with all it holds, before answering:
// its value, or the message of its panic or escaped exception.
template <class R, class F>
std::expected<Stored<R>, JobFailure> run_in_place(F work) {
  std::optional<Stored<R>> value;
  auto failure = run_caught([&] {
    auto own = std::move(work);
    if constexpr (std::is_void_v<R>) {
      own();
      value.emplace();
    } else {
      value.emplace(own());
    }
  });
  if (failure) return std::unexpected(JobFailure{std::move(*failure)});
  return std::move(*value);
}

}  // namespace detail

// The caller's view of a submitted job. wait() blocks the calling thread
// until the work has run and let go of what it held.
template <class T>
class JobHandle {
 public:
  using Value = detail::Stored<T>;
  explicit JobHandle(std::shared_ptr<detail::JobState<Value>> state) : state_(std::move(state)) {}

  // On a lane thread, a wait for a job spawned onto the same lane, or onto a
  // lane whose jobs wait for this one, can deadlock once that lane is full:
  // its threads all wait for jobs that no thread is free to run. Nothing
  // here prevents it; commands run what they wait for in place
  // (TaskRuntime::block_in_place) instead, or spawn it onto a lane whose jobs
  // wait for none of theirs.
  std::expected<Value, JobFailure> wait() {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->outcome.has_value(); });
    return std::move(*state_->outcome);
  }

  // nullopt when the job has not ended within `timeout`. The same wait as
  // wait(), and on a lane thread the same deadlock, until `timeout` ends it.
  template <class Rep, class Period>
  std::optional<std::expected<Value, JobFailure>> wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->done.wait_for(lock, timeout, [&] { return state_->outcome.has_value(); })) return std::nullopt;
    return std::move(*state_->outcome);
  }

  bool is_finished() const {
    std::lock_guard g(state_->mutex);
    return state_->outcome.has_value();
  }

 private:
  std::shared_ptr<detail::JobState<Value>> state_;
};

struct RuntimeSize {
  // Each lane's bound on threads, by Lane.
  LaneBounds lanes = kLaneThreads;

  // The same bound for every lane.
  static constexpr LaneBounds every_lane(std::size_t threads) {
    LaneBounds bounds{};
    bounds.fill(threads);
    return bounds;
  }

  // The general lane's bound is the blocking pool's of bench/README, "Bursts
  // of calls"; the probes' lets 200 run at once; lanes whose commands take
  // turns on one lock or device need few (the shutdown routine runs once).
  // The sum stays well under 600.
  static constexpr LaneBounds kLaneThreads = {
      64,   // general
      8,    // vpn_client
      8,    // usb_sdk
      64,   // vh_pipe
      1,    // vh_pipe_exchange
      208,  // network_probes
      16,   // archive
      64,   // service_waits
      64,   // log_store
      32,   // background
      8,    // hosts_file
      8,    // machine_file
      2,    // shutdown
  };
};

class TaskRuntime {
 public:
  // The process's runtime, created on first use.
  static TaskRuntime& shared();

  explicit TaskRuntime(RuntimeSize size = {});
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Work that may wait, for as long as it takes, on `lane`. A wait for it
  // from a thread of the same lane, or of a lane its work waits for, can
  // deadlock a full lane (JobHandle::wait).
  template <class F>
  auto spawn_blocking(Lane lane, F&& work) {
    return submit(lane_pool(lane), std::forward<F>(work));
  }
  template <class F>
  auto spawn_blocking(F&& work) {
    return spawn_blocking(Lane::general, std::forward<F>(work));
  }

  // Blocking work its caller waits for, run to its end: on a thread of one
  // of this runtime's lanes here and now, the caller's thread being the one
  // its command holds, so it meets no full lane; from any other thread (a
  // test's) on the general lane. Its value, or how it failed.
  template <class F>
  auto block_in_place(F&& work) {
    if (!on_lane_thread()) return spawn_blocking(Lane::general, std::forward<F>(work)).wait();
    using R = std::invoke_result_t<std::decay_t<F>&>;
    return detail::run_in_place<R>(std::decay_t<F>(std::forward<F>(work)));
  }

  // Whether the calling thread is a worker of one of this runtime's lanes.
  bool on_lane_thread() const { return current_lane().has_value(); }
  // The lane whose worker the calling thread is; none off the lanes.
  std::optional<Lane> current_lane() const;

  // Threads each lane holds now, by Lane.
  LaneBounds lane_threads() const;

 private:
  ThreadPool& lane_pool(Lane lane);
  // Runs `job` on a thread of `pool`; `on_failure` receives the message of a
  // panic or escaped exception.
  static void post(ThreadPool& pool, std::function<void()> job, std::function<void(std::string)> on_failure);

  template <class F>
  static auto submit(ThreadPool& pool, F&& fn) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    using Value = detail::Stored<R>;
    auto state = std::make_shared<detail::JobState<Value>>();
    auto shared_fn = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
    post(
        pool, [state, shared_fn]() mutable { detail::fill<R>(*state, std::move(shared_fn)); },
        [state](std::string message) { state->finish(std::unexpected(JobFailure{std::move(message)})); });
    return JobHandle<R>(state);
  }

  std::array<std::unique_ptr<ThreadPool>, kLaneCount> lanes_;
};

}  // namespace tarvelix::core
