#include "web_runtime/bootstrap_state.h"

#include <gtest/gtest.h>

#include <limits>

#include "web_runtime_test_support.h"

namespace tarvelix::web_runtime {
namespace {

using namespace test_support;

TEST(BootstrapState, StartsCheckingWithConfiguredBrand) {
  auto runtime = create_web_runtime(full_test_config());
  EXPECT_EQ(
      bootstrap_state_to_json(get_bootstrap_state(*runtime)),
      core::parse_json(R"({"kind":"checking","brandName":"Tarvelix Technician","version":null,"progress":null})"));
}

TEST(BootstrapState, EverySetIsStoredAndSent) {
  TempFolder folder;
  RecordingShell app(folder.path());
  auto runtime = create_web_runtime(full_test_config());

  set_bootstrap_state(*runtime, *app.handle(), "downloading", "2.0.0", 12.5);
  set_bootstrap_state(*runtime, *app.handle(), "downloading", "2.0.0", std::numeric_limits<double>::infinity());

  const auto events = app.events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].name, "bootstrap-state");
  EXPECT_EQ(events[0].payload,
            core::parse_json(
                R"({"kind":"downloading","brandName":"Tarvelix Technician","version":"2.0.0","progress":12.5})"));
  EXPECT_TRUE(events[1].payload["progress"].is_null());
  EXPECT_EQ(get_bootstrap_state(*runtime).version, "2.0.0");
}

TEST(BootstrapState, PoisonedLockStillSendsAndAnswersInitialState) {
  TempFolder folder;
  RecordingShell app(folder.path());
  auto runtime = create_web_runtime(full_test_config());
  runtime->bootstrap.poison_for_test();

  set_bootstrap_state(*runtime, *app.handle(), "error");

  EXPECT_EQ(app.events().at(0).payload["kind"], "error");
  EXPECT_EQ(get_bootstrap_state(*runtime).kind, "checking");
  EXPECT_EQ(runtime->bootstrap.lock_ignoring_poison()->kind, "checking");
}

}  // namespace
}  // namespace tarvelix::web_runtime
