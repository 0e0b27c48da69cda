#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "core/thread.h"
#include "platform/clock.h"

namespace tarvelix::platform {
namespace {

// The calls made at their time, by one thread for all of them, started
// with the first call. The thread shares the state, so a due call that
// drops the last hold on the clock ends the thread after it instead of
// joining it from itself.
class DueCalls {
 public:
  ~DueCalls() {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    state_->changed.notify_all();
    if (!thread_) return;
    if (thread_->get_id() == std::this_thread::get_id()) {
      thread_->detach();
    } else {
      thread_->join();
    }
  }

  void add(SteadyTime deadline, std::function<void()> due) {
    {
      std::lock_guard lock(state_->mutex);
      if (!thread_) {
        auto started = core::spawn_thread({.name = "due-calls"}, [state = state_] { state->run(); });
        if (!started) core::panic("the clock's thread for due calls failed to start: " + started.error());
        thread_.emplace(std::move(*started));
      }
      // Only a call due before the one waited for needs the thread awake.
      if (state_->pending.empty() || deadline < state_->pending.begin()->first) state_->sooner = true;
      state_->pending.emplace(deadline, std::move(due));
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::multimap<SteadyTime, std::function<void()>> pending;
    bool sooner = false;
    bool stopping = false;

    void run() {
      std::unique_lock lock(mutex);
      while (!stopping) {
        if (pending.empty()) {
          changed.wait(lock, [this] { return stopping || !pending.empty(); });
          continue;
        }
        sooner = false;
        changed.wait_until(lock, pending.begin()->first, [this] { return stopping || sooner; });
        std::vector<std::function<void()>> due;
        const auto now = std::chrono::steady_clock::now();
        while (!pending.empty() && pending.begin()->first <= now) {
          due.push_back(std::move(pending.begin()->second));
          pending.erase(pending.begin());
        }
        lock.unlock();
        // A call that panics ends alone; the others still come.
        for (auto& call : due) (void)core::catch_panic(call);
        due.clear();
        lock.lock();
      }
    }
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::optional<std::jthread> thread_;
};

class SystemClock final : public Clock {
 public:
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_until(SteadyTime deadline) override { std::this_thread::sleep_until(deadline); }

  bool wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                  const std::function<bool()>& done) override {
    return changed.wait_until(lock, deadline, done);
  }

  void call_at(SteadyTime deadline, std::function<void()> due) override { due_calls_.add(deadline, std::move(due)); }

 private:
  DueCalls due_calls_;
};

}  // namespace

std::chrono::milliseconds from_millis_saturating(std::uint64_t millis) {
  constexpr auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyTime::duration::max());
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::min<std::uint64_t>(millis, longest.count())));
}

std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace tarvelix::platform
