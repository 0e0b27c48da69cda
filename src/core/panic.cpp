#include "core/panic.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/clock.h"
#include "core/thread.h"

namespace tarvelix::core {
namespace {

constexpr int kMaxFrames = 128;

std::mutex hook_mutex;
// Held as a shared pointer so a hook that runs on one thread stays alive while
// another thread replaces it; the lock is never held while a hook runs.
std::shared_ptr<const PanicHook> installed_hook;

// A panic raised inside the hook is not reported again (it would recurse).
thread_local bool hook_running = false;

void default_report(const PanicInfo& info) {
  std::string text = format_panic_text(info, system_now_micros() / 1'000'000);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void run_hook(const PanicInfo& info) {
  if (hook_running) return;
  std::shared_ptr<const PanicHook> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = installed_hook;
  }
  hook_running = true;
  try {
    if (hook) (*hook)(info);
    else default_report(info);
  } catch (...) {
    // The report is best effort; the failing work ends either way.
  }
  hook_running = false;
}

PanicInfo make_info(std::string message, std::string location) {
  const std::string& name = current_thread_name();
  return PanicInfo{std::move(message), name.empty() ? "unknown" : name, std::move(location), capture_stack_trace()};
}

std::string describe_frame(void* address) {
  std::ostringstream out;
  Dl_info info{};
  if (dladdr(address, &info) == 0) {
    out << address;
    return out.str();
  }
  if (info.dli_sname) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
    out << (status == 0 && demangled ? demangled.get() : info.dli_sname) << "+0x" << std::hex
        << (static_cast<char*>(address) - static_cast<char*>(info.dli_saddr));
  } else {
    out << address;
  }
  if (info.dli_fname && *info.dli_fname) out << " (" << info.dli_fname << ")";
  return out.str();
}

}  // namespace

void set_panic_hook(PanicHook hook) {
  auto replacement = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(hook_mutex);
  installed_hook = std::move(replacement);
}

void panic(std::string message, std::source_location location) {
  std::string where = std::string(location.file_name()) + ":" + std::to_string(location.line()) + ":" +
                      std::to_string(location.column());
  run_hook(make_info(message, std::move(where)));
  throw PanicUnwind{std::move(message)};
}

void report_panic(std::string message, std::string location) {
  run_hook(make_info(std::move(message), std::move(location)));
}

std::string capture_stack_trace() {
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  std::string trace;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    if (!trace.empty()) trace += '\n';
    trace += std::to_string(i - 1) + ": " + describe_frame(frames[i]);
  }
  return trace;
}

std::string format_panic_text(const PanicInfo& info, std::int64_t unix_seconds) {
  std::string text = "[panic][ts=" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) +
                     "][thread=" + info.thread_name + "][location=" + info.location + "]\n";
  text += "message: " + info.message + "\n";
  text += "backtrace:\n";
  text += info.backtrace;
  if (text.back() != '\n') text += '\n';
  return text;
}

std::optional<std::string> catch_panic(const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (PanicUnwind& unwind) {
    // Already reported by panic().
    return std::move(unwind.message);
  } catch (const std::exception& error) {
    std::string message = error.what();
    report_panic(message, "unknown");
    return message;
  } catch (...) {
    std::string message = "unknown panic payload";
    report_panic(message, "unknown");
    return message;
  }
}

}  // namespace tarvelix::core
