/*
 * Wraps another WMI for tests. Each query is first noted in a list behind a mutex, then either
 * panics or goes on to the wrapped object, while method calls are passed on without a note.
 */
#pragma once
// A WMI that notes on which thread and under which log context each query
// ran, and can make the query end abnormally, before handing it on.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log_context.h"
#include "core/panic.h"
#include "core/thread.h"
#include "platform/wmi.h"

namespace tarvelix::network {

class WatchedWmi final : public platform::Wmi {
 public:
  struct Seen {
    core::LogContext context;
    std::string thread_name;
  };

  explicit WatchedWmi(std::shared_ptr<platform::Wmi> inner) : inner_(std::move(inner)) {}

  std::expected<std::vector<platform::WmiRow>, platform::WmiError> query(std::string_view name_space,
                                                                         std::string_view wql) override {
    {
      // The lock ends with this block, so it is not held during the panic or the inner query, and
      // parallel queries do not wait for each other.
      std::lock_guard lock(mutex_);
      seen_.push_back({core::current_log_context(), core::current_thread_name()});
    }
    if (panics) core::panic("WMI provider crashed");
    return inner_->query(name_space, wql);
  }

  std::expected<std::optional<platform::WmiRow>, platform::WmiError> exec_method(
      std::string_view name_space, std::string_view class_name, std::string_view object_path, std::string_view method,
      const platform::WmiRow& inputs) override {
    return inner_->exec_method(name_space, class_name, object_path, method, inputs);
  }

  // Returns a copy made under the lock, so callers can read it while queries go on.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Atomic because a test may switch it while other threads query.
  std::atomic<bool> panics{false};

 private:
  std::shared_ptr<platform::Wmi> inner_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace tarvelix::network
