/*
 * Drives the host's commands against the fake SDK and turns answers and stored records into values
 * a test can compare. SetUp starts telemetry and waits for the store before it loads the library,
 * since most checks here read stored records. Calls that run out of time are staged by hanging an
 * export and moving the manual clock, so no test waits the real 15 s.
 */
#include "device_commands_fixture.h"

#include "shell/shell.h"

namespace tarvelix::usb::test {
namespace {

test_support::HostOptions manual_clock_options(std::shared_ptr<platform::ManualClock>& clock) {
  test_support::HostOptions options;
  // The clock exists only once the host runs this seed, so it is handed back through the
  // reference. The caller's pointer must outlive the host's use of the seed; clock_ is declared
  // before host_ for that.
  options.seed = [&clock](platform::Platform& platform) { clock = platform::with_manual_clock(platform); };
  return options;
}

RecordJson fields_of(const RecordJson& row) { return RecordJson::parse(row["details_json"].get<std::string>()); }

}  // namespace

DeviceCommandsTest::DeviceCommandsTest(std::filesystem::path library)
    : library_(std::move(library)), fake_(library_), devices_(library_), host_(manual_clock_options(clock_)) {}

void DeviceCommandsTest::SetUp() {
  ASSERT_EQ(call("telemetry_page_ready"), ok(nullptr));
  ASSERT_TRUE(host_.wait_for_store());
  if (load_in_set_up_) {
    ASSERT_EQ(call("ung_load_library", {{"libPath", library_.string()}}), ok(nullptr));
  }
}

std::string DeviceCommandsTest::failure_text(const Json& answer) {
  const Json& error = answer.value("err", Json());
  EXPECT_TRUE(error.is_object() && error.value("__native_log_error", 0) == 1) << answer;
  return error.is_object() ? error.value("original", "") : "";
}

std::vector<std::string> DeviceCommandsTest::diagnostics(int number) const {
  std::vector<std::string> messages;
  for (const auto& row : host_.records("native.ung.diagnostic." + std::to_string(number))) {
    EXPECT_EQ(row["level"], "debug");
    EXPECT_EQ(row["module"], "app::usb_ung");
    EXPECT_EQ(fields_of(row), RecordJson::object());
    messages.push_back(row["message"].get<std::string>());
  }
  return messages;
}

RecordJson DeviceCommandsTest::completion(std::string_view operation) const {
  const auto rows = host_.records("native." + std::string(operation) + ".finished");
  EXPECT_EQ(rows.size(), 1u) << operation;
  return rows.empty() ? RecordJson() : fields_of(rows.back());
}

std::size_t DeviceCommandsTest::started(std::string_view operation) const {
  return host_.records("native." + std::string(operation) + ".started").size();
}

void DeviceCommandsTest::call_past_its_time(std::string_view command, Json args, std::string_view export_name) {
  fake_.hang(export_name);
  const int waiting = host_.send_call(command, std::move(args));
  ASSERT_TRUE(fake_.await_hanging(export_name));
  // The clock may move only once something waits on it: a wait begun after the advance would count
  // its 15 s from the later time and not end. The export is released after the page has its
  // answer, which makes the SDK's own result late.
  ASSERT_TRUE(clock_->await_waiters(1));
  clock_->advance(std::chrono::seconds(15));
  EXPECT_EQ(failure_text(host_.answer(waiting)), "UNG_RESTART_REQUIRED");
  fake_.release();
  EXPECT_EQ(host_.records("native.ung.command.late_result", 1).size(), 1u);
}

DeviceCommandsTest::Handles DeviceCommandsTest::handles() {
  // Both handles are read under one lock, so they belong to the same moment.
  auto sdk = host_.shell().state<UngState>()->lock_sdk();
  return {sdk->server_handle, sdk->remote_handle};
}

void DeviceCommandsTest::hold_handles(Handles handles) {
  auto sdk = host_.shell().state<UngState>()->lock_sdk();
  sdk->server_handle = handles.server;
  sdk->remote_handle = handles.remote;
}

}  // namespace tarvelix::usb::test
