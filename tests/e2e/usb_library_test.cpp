// The SDK library commands of the started host, with the fake SDK on disk:
// what the page receives for a load, a kept library, an unload, a failed
// load and the page's own restart latch.

#include <gtest/gtest.h>

#include "host_process.h"
#include "support/build_paths.h"

namespace tarvelix::e2e {
namespace {

class UsbLibrary : public ::testing::Test {
 protected:
  core::Json call(const std::string& command, core::Json args = core::Json::object()) {
    core::Json line = {{"id", next_id_}, {"cmd", command}, {"args", std::move(args)}};
    host_.send(core::to_json_text(line));
    auto answer = host_.answer(next_id_++).value_or(core::Json("no answer"));
    if (answer.is_object()) answer.erase("id");
    return answer;
  }
  static core::Json ok() { return core::Json({{"ok", nullptr}}); }
  static core::Json failed_with(const core::Json& answer) {
    return answer.value("err", core::Json()).value("original", core::Json());
  }

  HostFolders folders_{"usb-library"};
  HostProcess host_{test_host(), folders_};
  int next_id_ = 1;
};

TEST_F(UsbLibrary, LoadsKeepsAndUnloadsTheNamedLibrary) {
  // With the store open, a failure answers the id of its logged record.
  ASSERT_TRUE(start_telemetry(host_));
  EXPECT_EQ(call("ung_unload_library"), ok());
  EXPECT_EQ(call("ung_load_library", {{"libPath", test_support::build_paths::fake_ung_sdk}}), ok());
  // Held: another path is not even tried.
  EXPECT_EQ(call("ung_load_library", {{"libPath", (folders_.root / "missing.so").string()}}), ok());
  EXPECT_EQ(call("ung_unload_library"), ok());

  const auto refused = call("ung_load_library", {{"libPath", (folders_.root / "missing.so").string()}});
  EXPECT_EQ(failed_with(refused), "load UNG library failed: LoadLibraryExW failed") << refused;
  EXPECT_EQ(refused["err"]["__native_log_error"], 1);
  EXPECT_TRUE(refused["err"]["error_id"].is_string()) << refused;
}

TEST_F(UsbLibrary, AfterThePagesRestartLatchEveryCommandIsRefused) {
  EXPECT_EQ(call("ung_require_restart", {{"logContext", nullptr}}), ok());
  for (const auto& [command, args] :
       {std::pair{"ung_load_library", core::Json{{"libPath", test_support::build_paths::fake_ung_sdk}}},
        std::pair{"ung_unload_library", core::Json::object()}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(failed_with(call(command, args)), "UNG_RESTART_REQUIRED");
  }
}

}  // namespace
}  // namespace tarvelix::e2e
