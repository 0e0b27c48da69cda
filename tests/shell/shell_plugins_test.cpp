#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "headless_session.h"
#include "shell/single_instance.h"

namespace tarvelix::shell {
namespace {

using test_support::PipeInput;
using testing::Session;

TEST(Plugins, CallsGoToTheirPluginOrSayTheyAreNotAvailable) {
  Session session(R"({"id":1,"cmd":"plugin:dialog|open","args":{}}
{"id":3,"cmd":"plugin:missing|x","args":{}}
{"id":2,"cmd":"plugin:process|exit","args":{"code":5}}
)");
  session.shell().add_plugin({"dialog", nullptr, {}, {}});
  session.shell().add_plugin({"process", nullptr, {},
                              [](Shell& app, std::string_view command, const Json& args, Responder& responder) {
                                responder.resolve(Json(std::string(command)));
                                app.exit(args.value("code", 0));
                              }});
  EXPECT_EQ(session.run(), 5);
  EXPECT_EQ(session.answers(1).at(0)["err"], "plugin dialog is not available on this platform");
  EXPECT_EQ(session.answers(2).at(0)["ok"], "exit");
  EXPECT_EQ(session.answers(3).at(0)["err"], "Command plugin:missing|x not found");
}

TEST(Plugins, AStartThatAsksToEndStopsRunBeforeTheWindows) {
  Session session("");
  session.shell().add_plugin({"ender", nullptr, [](Shell&) { return std::expected<std::optional<int>, std::string>(7); }, {}});
  EXPECT_EQ(session.run(), 7);
  EXPECT_TRUE(session.lines().empty());
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_dir_ = std::filesystem::temp_directory_path() / ("tarvelix-si-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime_dir_);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime_dir_);
  }
  std::filesystem::path runtime_dir_;
};

TEST_F(SingleInstance, ASecondStartReachesTheFirstOnItsLoopThread) {
  // A socket file left behind by an instance that died is replaced.
  std::ofstream(runtime_dir_ / "tarvelix.sock") << "stale";

  PipeInput input;
  Session first(input.stream());
  std::vector<SecondStart> received;
  std::thread::id loop_thread, callback_thread;
  first.shell().add_plugin(single_instance_plugin({{"/opt/first"}, "/"}, [&](Shell& app, const SecondStart& start) {
    callback_thread = std::this_thread::get_id();
    received.push_back(start);
    app.exit(0);
  }));
  first.shell().on_run_event([&](Shell&, const RunEvent& event) {
    if (event.kind == RunEventKind::Ready) loop_thread = std::this_thread::get_id();
  });
  std::jthread runner([&] { EXPECT_EQ(first.run(), 0); });

  const auto socket = runtime_dir_ / "tarvelix.sock";
  for (int i = 0; i < 200 && loop_thread == std::thread::id(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Session second("");
  auto plugin = single_instance_plugin({{"/opt/second", "tarvelix-tech-global://open"}, "/work"},
                                       [](Shell&, const SecondStart&) { FAIL() << "the second start must not listen"; });
  auto outcome = plugin.start(second.shell());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, std::optional<int>(0));

  runner.join();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"/opt/second", "tarvelix-tech-global://open"}));
  EXPECT_EQ(received[0].working_directory, "/work");
  EXPECT_EQ(callback_thread, loop_thread);
  input.close();
}

}  // namespace
}  // namespace tarvelix::shell
