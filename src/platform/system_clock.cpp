#include <algorithm>
#include <thread>

#include "platform/clock.h"

namespace tarvelix::platform {
namespace {

class SystemClock final : public Clock {
 public:
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_until(SteadyTime deadline) override { std::this_thread::sleep_until(deadline); }

  bool wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                  const std::function<bool()>& done) override {
    return changed.wait_until(lock, deadline, done);
  }
};

}  // namespace

std::chrono::milliseconds from_millis_saturating(std::uint64_t millis) {
  constexpr auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyTime::duration::max());
  return std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::min<std::uint64_t>(millis, longest.count())));
}

std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace tarvelix::platform
