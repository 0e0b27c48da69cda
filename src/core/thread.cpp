#include "core/thread.h"

#include <pthread.h>

#include <future>
#include <memory>
#include <optional>
#include <system_error>

#include "core/log_context.h"
#include "core/panic.h"

namespace tarvelix::core {
namespace {

// The OS keeps 15 bytes and a terminator.
constexpr std::size_t kOsNameBytes = 15;

thread_local std::string thread_name;

std::string os_error_text(int code) { return std::system_category().message(code); }

void* run_boxed(void* boxed) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(boxed));
  (*body)();
  return nullptr;
}

// Starts `body` on a new pthread with the given stack size.
std::expected<pthread_t, std::string> start_with_stack(std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0) return std::unexpected(os_error_text(rc));
  auto boxed = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t handle;
  int rc = pthread_attr_setstacksize(&attributes, stack_size);
  if (rc == 0) rc = pthread_create(&handle, &attributes, run_boxed, boxed.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  boxed.release();  // now owned by the new thread
  return handle;
}

}  // namespace

const std::string& current_thread_name() { return thread_name; }

void set_current_thread_name(std::string name) {
  pthread_setname_np(pthread_self(), name.substr(0, kOsNameBytes).c_str());
  thread_name = std::move(name);
}

std::expected<std::jthread, std::string> spawn_thread(ThreadOptions options, std::function<void()> body) {
  std::function<void()> run = [name = options.name, body = std::move(body)] {
    if (!name.empty()) set_current_thread_name(name);
    catch_panic(body);
  };
  try {
    if (options.stack_size == 0) return std::jthread(std::move(run));

    // std::jthread takes no thread attributes, so the jthread handed back runs
    // a launcher that starts the body's thread and joins it: joining the
    // jthread joins the body.
    std::promise<std::optional<std::string>> started;
    auto created = started.get_future();
    std::jthread launcher(
        [name = options.name, size = options.stack_size, run = std::move(run), started = std::move(started)]() mutable {
          if (!name.empty()) set_current_thread_name(name);
          auto handle = start_with_stack(size, std::move(run));
          started.set_value(handle ? std::nullopt : std::optional(handle.error()));
          if (handle) pthread_join(*handle, nullptr);
        });
    if (auto error = created.get()) {
      launcher.join();
      return std::unexpected(std::move(*error));
    }
    return launcher;
  } catch (const std::system_error& error) {
    return std::unexpected(error.code().message());
  }
}

std::expected<std::jthread, std::string> spawn_thread_with_log_context(ThreadOptions options,
                                                                       std::function<void()> body) {
  return spawn_thread(std::move(options), [context = current_log_context(), body = std::move(body)]() mutable {
    run_with_log_context(std::move(context), body);
  });
}

}  // namespace tarvelix::core
