/*
 * Each lane gets its own thread pool, and the lane's numeric value is the index that ties together
 * pools, bounds and thread counts. The header's templates wrap the work and its result, then reach
 * a pool through lane_pool and post, so ThreadPool need not be defined there.
 */
#include "core/task_runtime.h"

#include "core/panic.h"
#include "core/thread_pool.h"

namespace tarvelix::core {
namespace {

constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::seconds(10);

// The general lane keeps the name its workers always had.
std::string worker_name(Lane lane) {
  return lane == Lane::general ? std::string("blocking-worker") : std::string(lane_name(lane)) + "-worker";
}

}  // namespace

namespace detail {

std::optional<std::string> run_caught(const std::function<void()>& work) { return catch_panic(work); }

}  // namespace detail

std::string_view lane_name(Lane lane) {
  switch (lane) {
    case Lane::general: return "general";
    case Lane::vpn_client: return "vpn-client";
    case Lane::usb_sdk: return "usb-sdk";
    case Lane::vh_pipe: return "vh-pipe";
    case Lane::vh_pipe_exchange: return "vh-exchange";
    case Lane::network_probes: return "probes";
    case Lane::archive: return "archive";
    case Lane::service_waits: return "service-waits";
    case Lane::log_store: return "log-store";
    case Lane::background: return "background";
    case Lane::hosts_file: return "hosts-file";
    case Lane::machine_file: return "machine-file";
    case Lane::shutdown: return "shutdown";
  }
  // Reached only by a value that matches no enumerator.
  return "lane";
}

TaskRuntime& TaskRuntime::shared() {
  // Never destroyed: threads may still use it while the process exits.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

TaskRuntime::TaskRuntime(RuntimeSize size) {
  // Relies on the enumerators running from 0 without gaps and on kLaneCount matching their number.
  for (std::size_t i = 0; i < kLaneCount; ++i) {
    lanes_[i] = std::make_unique<ThreadPool>(worker_name(static_cast<Lane>(i)), size.lanes[i], kIdleTimeout);
  }
}

// Defaulted here, where ThreadPool is a complete type, because destroying the unique_ptr members
// requires that.
TaskRuntime::~TaskRuntime() = default;

// Asks each pool in turn whether the calling thread is its own. block_in_place depends on the
// answer to choose between running here and queueing on the general lane.
std::optional<Lane> TaskRuntime::current_lane() const {
  for (std::size_t i = 0; i < kLaneCount; ++i) {
    if (lanes_[i]->is_current()) return static_cast<Lane>(i);
  }
  return std::nullopt;
}

LaneBounds TaskRuntime::lane_threads() const {
  LaneBounds threads{};
  // Counts are read one after another, so together they are no snapshot of a single moment.
  for (std::size_t i = 0; i < kLaneCount; ++i) threads[i] = lanes_[i]->thread_count();
  return threads;
}

ThreadPool& TaskRuntime::lane_pool(Lane lane) { return *lanes_[static_cast<std::size_t>(lane)]; }

// `on_failure` as given by submit finishes the job's state, which is how a waiter wakes when the
// work fails.
void TaskRuntime::post(ThreadPool& pool, std::function<void()> job, std::function<void(std::string)> on_failure) {
  pool.post(std::move(job), std::move(on_failure));
}

}  // namespace tarvelix::core
