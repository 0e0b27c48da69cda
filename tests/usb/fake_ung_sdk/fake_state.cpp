/*
 * Counts and logs each call of an export, holds it while its name is set to hang, and picks its
 * answer. enter does this for the exports, while the control calls read or change the same State
 * under one mutex. The condition variable works both ways: a call announces that it is blocked,
 * and a release or reset wakes it. Waiting gives the mutex up, so the controls stay usable while
 * calls hang.
 */
#include "fake_state.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "fake_ung_control.h"

namespace fake_ung {
namespace {

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int, std::less<>> calls;
  std::string log;
  std::map<std::string, int, std::less<>> results;
  std::set<std::string, std::less<>> hanging_exports;
  // Not cleared by a reset: each blocked call takes itself off after waking, and clearing here as
  // well would drive the count below zero.
  std::map<std::string, int, std::less<>> blocked;
  std::string last_thread;
};

std::string calling_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Copies `text` as fake_ung_call_log describes.
std::size_t copy_out(const std::string& text, char* out, std::size_t size) {
  if (size > 0) {
    const auto copied = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), copied);
    out[copied] = '\0';
  }
  return text.size();
}

State& state() {
  static State instance;
  return instance;
}

}  // namespace

tarvelix::usb::sdk::Bool enter(std::string_view export_name) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  // Counted and logged before any hang or forced answer, so a call that blocks or answers false is
  // still in both.
  ++s.calls[std::string(export_name)];
  if (!s.log.empty()) s.log += ',';
  s.log += export_name;
  s.last_thread = calling_thread_name();
  if (s.hanging_exports.contains(export_name)) {
    ++s.blocked[std::string(export_name)];
    s.changed.notify_all();
    // The predicate looks at the set, so a stray wake-up, or a hang set again before this thread
    // has the lock back, leaves the call waiting.
    s.changed.wait(lock, [&] { return !s.hanging_exports.contains(export_name); });
    --s.blocked[std::string(export_name)];
  }
  // Looked up after the wait: a result set while the call hangs is the one it gives.
  auto result = s.results.find(export_name);
  return result == s.results.end() ? 1 : result->second;
}

}  // namespace fake_ung

using fake_ung::copy_out;
using fake_ung::state;

extern "C" {

void fake_ung_reset() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.calls.clear();
    s.log.clear();
    s.results.clear();
    s.hanging_exports.clear();
    s.last_thread.clear();
  }
  s.changed.notify_all();
}

int fake_ung_call_count(const char* export_name) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto found = s.calls.find(export_name);
  return found == s.calls.end() ? 0 : found->second;
}

std::size_t fake_ung_call_log(char* out, std::size_t size) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return copy_out(s.log, out, size);
}

std::size_t fake_ung_last_thread_name(char* out, std::size_t size) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return copy_out(s.last_thread, out, size);
}

void fake_ung_set_result(const char* export_name, int result) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.results[export_name] = result;
}

void fake_ung_hang(const char* export_name) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.hanging_exports.insert(export_name);
}

int fake_ung_await_hanging(const char* export_name, int count, int timeout_ms) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  return s.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] {
                              auto found = s.blocked.find(export_name);
                              // More blocked calls than asked for also count, and calls that were
                              // blocked before the wait began satisfy it at once.
                              return found != s.blocked.end() && found->second >= count;
                            })
             ? 1
             : 0;
}

void fake_ung_release() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.hanging_exports.clear();
  }
  s.changed.notify_all();
}
}
