/*
 * Checks how plugins take part in a run, and how the single-instance plugin hands a second start
 * over to the first. A plugin's start hook decides whether run() goes on, ends with a code or
 * fails, and its command handler receives the calls addressed to it. For the single instance, a
 * first session listens on a socket in a private folder, and a second one sends its arguments and
 * working directory there and is told to end with code 0. The fixture gives each test its own
 * folder tree, so sockets and permissions do not mix between tests. Where both sides are needed,
 * the first session runs on its own thread and must be ready before the second start is made.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "headless_session.h"
#include "platform/testing/fixed_known_folders.h"
#include "shell/single_instance.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace tarvelix::shell {
namespace {

using test_support::PipeInput;
using test_support::Session;

// How long a first start may take to be ready to take a second one.
constexpr std::chrono::milliseconds kRunStart{2000};
// Pause between two looks at the condition; the wait ends as soon as it holds, so a quick start
// does not cost the full time.
constexpr std::chrono::milliseconds kRunStartPoll{10};

TEST(Plugins, CallsGoToTheirPluginOrSayTheyAreNotAvailable) {
  // Id 3 stands before id 2 on purpose: the call to process ends the loop, and lines after it
  // would not be handled.
  Session session(R"({"id":1,"cmd":"plugin:dialog|open","args":{}}
{"id":3,"cmd":"plugin:missing|x","args":{}}
{"id":2,"cmd":"plugin:process|exit","args":{"code":5}}
)");
  // Name known but no command handler: the answer says the plugin is not available, which differs
  // from the "not found" given for a name that was not added at all.
  session.shell().add_plugin({"dialog", nullptr, {}, {}});
  session.shell().add_plugin(
      {"process", nullptr, {}, [](Shell& app, std::string_view command, const Json& args, Responder& responder) {
         // The handler sees only the part after the bar, so "plugin:process|exit" arrives as
         // "exit".
         responder.resolve(Json(std::string(command)));
         // The code comes from the arguments, here 5, and falls back to 0 when they hold none.
         // run() then returns it.
         app.exit(args.value("code", 0));
       }});
  EXPECT_EQ(session.run(), 5);
  EXPECT_EQ(session.answers(1).at(0)["err"], "plugin dialog is not available on this platform");
  EXPECT_EQ(session.answers(2).at(0)["ok"], "exit");
  EXPECT_EQ(session.answers(3).at(0)["err"], "Command plugin:missing|x not found");
}

TEST(Plugins, AStartThatAsksToEndStopsRunBeforeTheWindows) {
  Session session("");
  session.shell().add_plugin(
      {"ender", nullptr, [](Shell&) { return std::expected<std::optional<int>, std::string>(7); }, {}});
  // A start hook that returns a number ends the run with it. An empty optional would let the run
  // go on, and an error would report a failed start.
  EXPECT_EQ(session.run(), 7);
  // Not even the lines that normally come before the first answer are written, since the hooks run
  // ahead of the windows.
  EXPECT_TRUE(session.lines().empty());
}

// Folder tree for one test. The runtime folder is made in SetUp(), but the private subfolder is
// not, so a test can leave it to the plugin or plant something in its place. The two path members
// are built from root_ and must stay declared after it.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(runtime_dir_); }
  // An empty optional describes a host without a runtime folder; the overload below passes the one
  // of this test.
  std::shared_ptr<platform::KnownFolders> folders(std::optional<std::filesystem::path> runtime) const {
    return platform::make_fixed_known_folders(root_.path() / "data", root_.path() / "tmp", std::move(runtime));
  }
  std::shared_ptr<platform::KnownFolders> folders() const { return folders(runtime_dir_); }
  std::filesystem::perms mode(const std::filesystem::path& path) const {
    // Does not follow links, so for a planted link this is the mode of the link itself and not
    // that of its target.
    return std::filesystem::symlink_status(path).permissions();
  }

  test_support::TempFolder root_;
  const std::filesystem::path runtime_dir_ = root_.path() / "runtime";
  const std::filesystem::path private_dir_ = runtime_dir_ / "tarvelix";
};

TEST_F(SingleInstance, ASecondStartReachesTheFirstOnItsLoopThread) {
  // A socket file left behind by an instance that died is replaced.
  std::filesystem::create_directory(private_dir_);
  // A subfolder open to other users would be refused, so the planted one has to be private for the
  // start to get as far as the stale file.
  std::filesystem::permissions(private_dir_, std::filesystem::perms::owner_all);
  std::ofstream(private_dir_ / "tarvelix.sock") << "stale";

  // Keeps the input open, so that the first session ends through the callback's exit(0) and not
  // because its input ran out.
  PipeInput input;
  Session first(input.stream(), test_support::one_window_config(), folders());
  std::vector<SecondStart> received;
  std::thread::id loop_thread, callback_thread;
  first.shell().add_plugin(single_instance_plugin({{"/opt/first"}, "/"}, [&](Shell& app, const SecondStart& start) {
    callback_thread = std::this_thread::get_id();
    received.push_back(start);
    app.exit(0);
  }));
  first.shell().on_run_event([&](Shell&, const RunEvent& event) {
    if (event.kind == RunEventKind::ready) loop_thread = std::this_thread::get_id();
  });
  // run() blocks until exit, so it gets a thread of its own while the second start is made from
  // the test's thread.
  std::jthread runner([&] { EXPECT_EQ(first.run(), 0); });

  const auto socket = private_dir_ / "tarvelix.sock";
  test_support::eventually([&] { return loop_thread != std::thread::id(); }, kRunStart, kRunStartPoll);
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  // The stale file was a regular one, so finding a socket under its name proves that it was
  // replaced.
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  Session second("", test_support::one_window_config(), folders());
  // The start hook is called directly, not through run(), so its result can be looked at.
  auto plugin =
      single_instance_plugin({{"/opt/second", "tarvelix-tech-global://open"}, "/work"},
                             [](Shell&, const SecondStart&) { FAIL() << "the second start must not listen"; });
  auto outcome = plugin.start(second.shell());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // Zero tells the second process to end successfully, because its start has been handed over.
  EXPECT_EQ(*outcome, std::optional<int>(0));

  // The loop thread fills the vector, so it may be read only after the join.
  runner.join();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"/opt/second", "tarvelix-tech-global://open"}));
  EXPECT_EQ(received[0].working_directory, "/work");
  EXPECT_EQ(callback_thread, loop_thread);
  input.close();
}

TEST_F(SingleInstance, TheRuntimeFolderKeepsItsModeAndTheSocketGetsAPrivateSubfolder) {
  // A shared runtime folder with the sticky bit, as some hosts set it up.
  std::filesystem::permissions(runtime_dir_, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  const auto before = mode(runtime_dir_);
  {
    Session session("", test_support::one_window_config(), folders());
    auto plugin = single_instance_plugin({{"/opt/first"}, "/"}, [](Shell&, const SecondStart&) {});
    auto outcome = plugin.start(session.shell());
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // An empty optional: nobody was listening, so this start is the first and carries on.
    EXPECT_EQ(*outcome, std::nullopt);
    EXPECT_EQ(mode(runtime_dir_), before);
    EXPECT_EQ(mode(private_dir_), std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(private_dir_ / "tarvelix.sock").type(), std::filesystem::file_type::socket);
  }
  // Checked again after the session has gone, so that clearing up is covered as well.
  EXPECT_EQ(mode(runtime_dir_), before);
}

TEST_F(SingleInstance, ASubfolderThatIsNotOursAndPrivateIsRefusedAndLeftAsItIs) {
  const auto elsewhere = root_.path() / "elsewhere";
  // One thing that can occupy the subfolder's place. plant() creates it, and reason is the text
  // that follows the path in the error.
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"link", [&] { std::filesystem::create_directory_symlink(elsewhere, private_dir_); }, " is a link, not a folder"},
      {"open folder",
       [&] {
         std::filesystem::create_directory(private_dir_);
         // Mode 0750: reading and entering by the group is enough for a refusal, without any right
         // to write.
         std::filesystem::permissions(private_dir_, std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::group_exec);
       },
       " is open to other users"},
      {"file", [&] { std::ofstream(private_dir_) << "x"; }, " is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directory(elsewhere);
    // Set explicitly because the umask limits what create_directory() grants. With everything
    // open, a plugin that followed the link and tightened the mode would be noticed.
    std::filesystem::permissions(elsewhere, std::filesystem::perms::all);
    c.plant();
    const auto planted = mode(private_dir_);
    Session session("", test_support::one_window_config(), folders());
    auto outcome =
        single_instance_plugin({{"/opt/first"}, "/"}, [](Shell&, const SecondStart&) {}).start(session.shell());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), private_dir_.string() + c.reason);
    // The refusal must not repair or replace what it found; the mode is still the one planted.
    EXPECT_EQ(mode(private_dir_), planted);
    EXPECT_EQ(mode(elsewhere), std::filesystem::perms::all);
    // A socket made through the link would show up here.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // Removes the link, not its target, and frees the path for the next case.
    std::filesystem::remove(private_dir_);
    std::filesystem::remove(elsewhere);
  }
}

TEST_F(SingleInstance, WithoutARuntimeFolderTheSocketLivesInTheAppDataFolder) {
  Session session("", test_support::one_window_config(), folders(std::nullopt));
  const auto path = single_instance_socket_path(session.shell());
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, root_.path() / "data" / "tarvelix" / "run" / "tarvelix.sock");
  // Asking for the path also creates the folder, with mode 0700; the test has not made it itself.
  EXPECT_EQ(mode(path->parent_path()), std::filesystem::perms::owner_all);
}

// Sends `message` to the socket at `path` as a second start would.
void send_raw(const std::filesystem::path& path, const std::string& message) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed above and one byte is held back, so the path stays null-terminated
  // whatever its length.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // A stream socket may take only part of a large message per call, so the loop goes on from the
  // first unsent byte.
  for (std::size_t sent = 0; sent < message.size();) {
    // MSG_NOSIGNAL turns a connection closed by the listener into an error return; otherwise
    // SIGPIPE would end the whole test program.
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

TEST_F(SingleInstance, ADeeplyNestedMessageIsDroppedAndTheListenerLives) {
  PipeInput input;
  Session first(input.stream(), test_support::one_window_config(), folders());
  std::vector<SecondStart> received;
  // Set on the loop thread and polled from the test's thread, hence atomic.
  std::atomic<bool> ready = false;
  first.shell().add_plugin(single_instance_plugin({{"/opt/first"}, "/"}, [&](Shell& app, const SecondStart& start) {
    received.push_back(start);
    app.exit(0);
  }));
  first.shell().on_run_event([&](Shell&, const RunEvent& event) {
    if (event.kind == RunEventKind::ready) ready = true;
  });
  std::jthread runner([&] { EXPECT_EQ(first.run(), 0); });
  test_support::eventually([&] { return ready.load(); }, kRunStart, kRunStartPoll);

  // About 400 KB, under the message cap.
  send_raw(private_dir_ / "tarvelix.sock",
           R"({"args":)" + std::string(200'000, '[') + std::string(200'000, ']') + R"(,"cwd":"/"})" + "\n");
  Session second("", test_support::one_window_config(), folders());
  auto plugin = single_instance_plugin({{"/opt/second"}, "/work"}, [](Shell&, const SecondStart&) {});
  auto outcome = plugin.start(second.shell());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // An ordinary second start still gets through, so the listener has survived the message before
  // it.
  EXPECT_EQ(*outcome, std::optional<int>(0));

  runner.join();
  // One entry, and it is the ordinary start: the nested message did not reach the callback, which
  // would have ended the run with it.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].arguments, std::vector<std::string>{"/opt/second"});
  input.close();
}

}  // namespace
}  // namespace tarvelix::shell
