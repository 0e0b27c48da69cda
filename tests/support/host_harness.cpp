/*
 * Runs a whole host inside the test process: the constructor builds platform, telemetry and
 * runtimes, puts a headless shell over them and runs it on a thread of its own. Calls go in as
 * JSON lines through a pipe; answers, events and channel messages come back through one stream
 * buffer, which splits the output into parsed lines. The waiting functions sleep on that buffer's
 * condition variable and scan its lines under its mutex. Stored records take another way: they are
 * read from the telemetry database once its writer is flushed.
 */
#include "support/host_harness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <streambuf>

#include "app/host_context.h"
#include "app/startup/host_state.h"
#include "core/task_runtime.h"
#include "logstore/store_connection.h"
#include "logstore/telemetry_store.h"
#include "platform/testing/test_platform.h"
#include "shell/headless_shell.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/telemetry_options.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_startup.h"
#include "usb/ung_state.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::test_support {

// The shell's output: whole lines, kept in order, waited for by the test.
struct Host::Output : std::streambuf {
  // Guards `partial` and `lines`, which the shell's side appends to while the test thread reads.
  mutable std::mutex mutex;
  mutable std::condition_variable added;
  // Text after the last newline, kept until the rest of its line arrives.
  std::string partial;
  std::vector<Json> lines;

  // The buffer sets no put area, so single characters land here and blocks in xsputn, and nothing
  // is held back outside the mutex. not_eof makes the result a success even when `c` is eof.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) append(std::string(1, traits_type::to_char_type(c)));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    append(std::string(text, static_cast<std::size_t>(count)));
    return count;
  }
  // Takes text cut at any point: `{"id":1}` with its newline and then `{"ev` adds one line and
  // leaves `{"ev` in `partial`. One write may also complete several lines, hence the loop.
  void append(const std::string& text) {
    {
      std::lock_guard g(mutex);
      partial += text;
      for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
        lines.push_back(Json::parse(partial.substr(0, end)));
        partial.erase(0, end + 1);
      }
    }
    // Notified after the lock is released, so that a woken waiter can take the mutex at once.
    added.notify_all();
  }
};

namespace {

shell::AppConfig harness_app_config() {
  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Tarvelix Technician";
  return {.product_name = "Tarvelix Technician",
          .version = "2.0.1",
          .identifier = "tarvelix.technician",
          .windows = {window},
          .updater_endpoints = {}};
}

}  // namespace

// The order matters: each part is made before the shell and the context that refer to it, and the
// seed runs before either exists. A part that cannot be made throws.
Host::Host(HostOptions options) : output_(std::make_shared<Output>()) {
  platform::TestPlatformOptions platform_options{.machine_file_lock_wait = options.machine_file_lock_wait,
                                                 .real = options.real};
  platform_options.update_lock_wait = options.update_lock_wait;
  if (options.machine_file) {
    // The file has to hold its content before the platform is made from its path; without content
    // the path stays unset.
    platform_options.machine_file = folder() / "machine.json";
    write_file(*platform_options.machine_file, options.machine_file->dump());
  }
  auto made = platform::make_test_platform(folder(), platform_options);
  if (!made) throw std::runtime_error(made.error());
  platform_ = std::make_shared<platform::TestPlatform>(std::move(*made));
  if (options.seed) options.seed(*platform_);

  auto telemetry_options = telemetry_options_in(folder());
  // Where a manual clock plugs in for every test: set the two clocks here.
  if (options.telemetry) options.telemetry(telemetry_options);
  telemetry_ = std::make_unique<telemetry::Telemetry>(std::move(telemetry_options));
  // Records made outside the commands (milestones, run records) land here too.
  process_telemetry_ = std::make_unique<telemetry::ScopedProcessTelemetry>(*telemetry_);
  runtime_ = std::make_unique<core::TaskRuntime>(options.runtime_size);
  web_runtime_ = web_runtime::create_web_runtime(std::move(options.config));

  out_ = std::make_unique<std::ostream>(output_.get());
  auto app_config = harness_app_config();
  if (options.app_config) options.app_config(app_config);
  // The shell is given the pipe's stream and `*out_`, both members of this object.
  shell_ = shell::make_headless_shell(std::move(app_config), platform_->known_folders, input_.stream(), *out_);
  context_ = app::manage_host_state(*shell_, platform_, *telemetry_, *runtime_, web_runtime_);
  // As the set-up hook does, which the harness does not run.
  shell_->manage(usb::make_ung_state(*platform_));
  if (auto paths = web_runtime::init_cache_paths(*shell_, *web_runtime_); !paths) {
    throw std::runtime_error(paths.error());
  }
  // Registered before the thread starts, so that the run cannot end without it.
  shell_->on_run_event(app::stop_host_on_exit);
  // `exit_code_` is written on this thread and read in stop() after the join, so it needs no lock.
  run_ = std::thread([this] { exit_code_ = shell_->run(); });
  // The start page's navigation and loads come first; calls follow them.
  wait_for_line(
      [](const Json& line) { return line.contains("page_load") && line["page_load"]["phase"] == "Finished"; });
}

Host::~Host() { stop(); }

// Closing the pipe is the end of input that lets the run finish. A second call finds nothing to
// join and returns the same code, so the destructor may follow an explicit stop(). Afterwards
// `shell_` is empty and shell() must not be used.
int Host::stop() {
  if (run_.joinable()) {
    input_.close();
    run_.join();
    // The run ended within its grace with calls still running (a loaded
    // machine, a stalled peer): they answer into this output and use the
    // shell, so both stay until every call sent has its line.
    if (shell_->left_calls_in_flight()) wait_for_every_answer();
    shell_.reset();
  }
  return exit_code_.value_or(-1);
}

// Ids count up from 1, so with `next_id_` at 4 it waits for 1, 2 and 3. Lines sent through
// send_line directly are not counted. The wait gives up after kPatience.
void Host::wait_for_every_answer() {
  std::set<int> unanswered;
  for (int id = 1; id < next_id_; ++id) unanswered.insert(id);
  std::unique_lock lock(output_->mutex);
  // Kept across wake-ups, so that each line is looked at once.
  std::size_t seen = 0;
  output_->added.wait_for(lock, kPatience, [&] {
    for (; seen < output_->lines.size(); ++seen) {
      const auto& id = output_->lines[seen].value("id", Json());
      if (id.is_number_integer()) unanswered.erase(id.get<int>());
    }
    return unanswered.empty();
  });
}

void Host::send_line(const std::string& line) { input_.write_line(line); }

// The counter has no lock: send calls from one thread at a time.
int Host::send_call(std::string_view command, Json args) {
  const int id = next_id_++;
  Json line = Json::object();
  line["id"] = id;
  line["cmd"] = command;
  line["args"] = std::move(args);
  send_line(line.dump());
  return id;
}

// The search starts at the first output line, so answers may be collected in any order, even long
// after they arrived. A timeout records a test failure and returns null without throwing.
Json Host::answer(int id, std::chrono::milliseconds limit) {
  Json line = wait_for_line([id](const Json& candidate) { return candidate.value("id", Json()) == id; }, limit);
  if (line.is_null()) {
    ADD_FAILURE() << "no answer to call " << id;
    return line;
  }
  line.erase("id");
  return line;
}

Json Host::call(std::string_view command, Json args, std::chrono::milliseconds limit) {
  return answer(send_call(command, std::move(args)), limit);
}

std::vector<Json> Host::lines() const {
  std::lock_guard g(output_->mutex);
  return output_->lines;
}

// `match` runs with the output's mutex held, so it must not call lines(), events() or another
// wait, which lock it again. Lines from before the call count too: waiting twice for the same
// event finds the first one twice.
Json Host::wait_for_line(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit) {
  std::unique_lock lock(output_->mutex);
  std::size_t seen = 0;
  Json found;
  output_->added.wait_for(lock, limit, [&] {
    for (; seen < output_->lines.size(); ++seen) {
      if (match(output_->lines[seen])) {
        found = output_->lines[seen];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<Json> Host::events(std::string_view name) const {
  std::vector<Json> payloads;
  for (const auto& line : lines())
    if (line.value("event", "") == name) payloads.push_back(line["payload"]);
  return payloads;
}

std::vector<Json> Host::channel_messages(std::uint64_t id) const {
  std::vector<Json> messages;
  for (const auto& line : lines())
    if (line.contains("channel") && line["channel"] == id) messages.push_back(line["message"]);
  return messages;
}

// Each wait gets the whole limit, so the two together may take about twice as long.
bool Host::wait_for_store(std::chrono::milliseconds limit) const {
  // The store is published before start-up has stored its own records (the
  // start-up buffer, the early log, the milestones); the telemetry-ready
  // milestone is the last of them, and the writer keeps their order.
  return eventually([this] { return telemetry_->published_store().get() != nullptr; }, limit) &&
         eventually([this] { return !records("startup.native.telemetry.ready").empty(); }, limit);
}

// The outcome of the wait is left aside: `found` holds the last attempt, so the test compares the
// rows that are really there.
std::vector<logstore::RecordJson> Host::records(std::string_view event, std::size_t count) const {
  std::vector<logstore::RecordJson> found;
  eventually([&] {
    found = records(event);
    return found.size() >= count;
  });
  return found;
}

// No store yet is no failure, only an empty result, which lets wait_for_store poll this.
std::vector<logstore::RecordJson> Host::records(std::string_view event) const {
  std::vector<logstore::RecordJson> rows;
  auto store = telemetry_->published_store().get();
  if (!store) return rows;
  // Records are written on the store's own thread: what was logged so far first.
  if (auto flushed = logstore::flush_writer(*store, kPatience); !flushed) {
    ADD_FAILURE() << flushed.error();
    return rows;
  }
  auto connection = logstore::open_store_connection(store->folder());
  if (!connection) {
    ADD_FAILURE() << connection.error().message;
    return rows;
  }
  // Rows with equal `queued` come in the order of their rowid.
  auto statement = connection->database().prepare("SELECT body FROM events ORDER BY queued,rowid");
  if (!statement) {
    ADD_FAILURE() << statement.error().message;
    return rows;
  }
  while (auto step = statement->step()) {
    if (!*step) break;
    auto body = logstore::RecordJson::parse(statement->column_text(0));
    if (event.empty() || body.value("event", "") == event) rows.push_back(std::move(body));
  }
  return rows;
}

}  // namespace tarvelix::test_support
