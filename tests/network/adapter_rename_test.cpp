// Renaming a network connection through the host with the stand-in
// connection objects: the trim, the unchanged and already-renamed answers
// that touch nothing, every error text, and the one record of a change.

#include "network/adapter_rename.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "network/forwarding_connections.h"
#include "platform/platform.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/standin/network_list_json.h"
#include "platform/windows/com_apartment.h"
#include "support/host_harness.h"
#include "support/telemetry_options.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.h"

namespace tarvelix::network {
namespace {

using core::Json;
using logstore::RecordJson;
using platform::Guid;
using platform::standin::NetConnectionCall;
using platform::standin::NetConnectionCallRecord;
using platform::standin::NetworkConnectionsStandin;

// Exactly one such record follows a real change; unchanged, already-renamed and failed answers
// leave none.
constexpr const char* kRenameRecord = "native.common.common.native.network.adapter.rename.current.new.elapsed.ms";
// Binary form of the GUID text on the seeded Ethernet connection. The recorded calls are compared
// with it, so the two must change together; the last eight bytes are the text's groups 8E9F and
// 0A1B2C3D4E5F.
constexpr Guid kEthernet{0x9D3C5E8A, 0x1F2B, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

// Ethernet, a null properties block, Wi-Fi.
Json connections_seed(Json extra = Json::object()) {
  Json seed = Json::parse(R"({"connections": [
      {"guid": "9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F", "status": 2, "name": "Ethernet"},
      null,
      {"guid": "11111111-2222-3333-4444-555555555555", "status": 7, "name": "Wi-Fi"}]})");
  // update replaces whole top-level keys, so an extra "connections" list takes the place of this
  // one, while a failure key is added beside it. A table entry written as {} becomes JSON null,
  // which update would reject by throwing.
  if (!extra.is_null()) seed.update(extra);
  return seed;
}

// Connection objects whose Rename takes 37 ms of the manual clock.
class SlowRename final : public ForwardingConnections {
 public:
  SlowRename(std::shared_ptr<NetworkConnectionsStandin> inner, std::shared_ptr<platform::ManualClock> clock)
      : ForwardingConnections(std::move(inner)), clock_(std::move(clock)) {}
  std::expected<void, platform::ComError> rename(const Guid& connection, std::string_view new_name) override {
    clock_->advance(std::chrono::milliseconds(37));
    return ForwardingConnections::rename(connection, new_name);
  }

 private:
  std::shared_ptr<platform::ManualClock> clock_;
};

class AdapterRenameCommand : public ::testing::Test {
 protected:
  std::unique_ptr<test_support::Host> start(const Json& seed) {
    auto list = platform::standin::network_list_from_json(seed);
    EXPECT_TRUE(list) << list.error();
    // A seed that does not parse is reported above and replaced by an empty list, because ASSERT
    // macros need a void function and cannot end this one.
    standin_ = std::make_shared<NetworkConnectionsStandin>(list ? *list : platform::standin::NetworkList{});
    test_support::HostOptions options;
    options.seed = [this](platform::TestPlatform& platform) {
      // The same object is installed and wrapped: SlowRename passes calls on to standin_, whose
      // names and call log the tests then read. The clock it advances comes from the platform
      // being set up, which is how its 37 ms reach the measured time.
      platform.replace(standin_);
      platform.wrap(&platform::Platform::network_connections,
                    std::make_shared<SlowRename>(standin_, platform::with_manual_clock(platform)));
    };
    auto host = std::make_unique<test_support::Host>(options);
    EXPECT_EQ(host->call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(host->wait_for_store());
    return host;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& entry : standin_->list().connections) {
      // Two checks come before the name: the outer one skips an entry seeded as a failure, the
      // inner one a null properties block. The default seed of three entries thus gives two names.
      if (entry && *entry) names.push_back((*entry)->name);
    }
    return names;
  }

  std::shared_ptr<NetworkConnectionsStandin> standin_;
};

// The current name is wrapped in a space, the ideographic space U+3000 and a tab, so the trim must
// know Unicode white space and not just ASCII.
TEST_F(AdapterRenameCommand, AChangeRenamesTheConnectionInPlaceWithOneRecord) {
  auto host = start(connections_seed());
  EXPECT_EQ(
      host->call("native_network_adapter_rename",
                 {{"currentName", " \u3000Ethernet\t"}, {"newName", "LAN 1\n"}, {"logContext", {{"trace_id", "t-7"}}}}),
      Json({{"ok", true}}));
  EXPECT_EQ(names(), (std::vector<std::string>{"LAN 1", "Wi-Fi"}));
  // The proxy blanket is set on the connection before the rename goes through it, and both calls
  // hit the Ethernet GUID alone.
  EXPECT_EQ(standin_->calls(),
            (std::vector<NetConnectionCallRecord>{{NetConnectionCall::set_proxy_blanket, kEthernet, ""},
                                                  {NetConnectionCall::rename, kEthernet, "LAN 1"}}));

  EXPECT_EQ(host->records("native.native_network_adapter_rename.started", 1).size(), 1u);
  const auto renamed = host->records(kRenameRecord, 1);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0]["level"], "info");
  EXPECT_EQ(renamed[0]["module"], "app::common");
  // On the manual clock the elapsed time is exactly SlowRename's 37 ms, so the text can be
  // compared whole. It shows the trimmed names.
  EXPECT_EQ(renamed[0]["message"], "[COMMON] native_network_adapter_rename current=Ethernet new=LAN 1 elapsed=37ms");
  EXPECT_EQ(renamed[0]["trace_id"], "t-7");
  EXPECT_EQ(RecordJson::parse(renamed[0]["details_json"].get<std::string>()), RecordJson::object());
  const auto finished = host->records("native.native_network_adapter_rename.finished", 1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(RecordJson::parse(finished[0]["details_json"].get<std::string>())["result"], true);

  // Asked again, the change counts as done: true, no call, no second record.
  EXPECT_EQ(host->call("native_network_adapter_rename", {{"currentName", "Ethernet"}, {"newName", "LAN 1"}}),
            Json({{"ok", true}}));
  EXPECT_EQ(standin_->calls().size(), 2u);
  EXPECT_EQ(host->records("native.native_network_adapter_rename.finished", 2).size(), 2u);
  EXPECT_EQ(host->records(kRenameRecord).size(), 1u);
}

TEST_F(AdapterRenameCommand, AnswersWithoutAChangeOrFailsWithTheStepsText) {
  struct Case {
    const char* what;
    Json extra_seed;
    const char* current;
    const char* wanted;
    std::optional<std::string> error;  // none: true
    // How often the connections were listed: 0 shows that the answer came from the names alone, 1
    // that the system was asked, even if that attempt failed.
    std::size_t listings;
    std::vector<NetConnectionCall> calls;
  };
  // 2147942405 is 0x80070005, the code the expected texts print in hexadecimal. The other seeded
  // numbers relate to their texts the same way, 2147500037 being 0x80004005.
  const Json denied = {{"hresult", 2147942405u}, {"description", "Access is denied."}};
  // Names are compared with regard to case: `ethernet` does not find Ethernet, and asking for
  // `wi-fi` does not count as already renamed although Wi-Fi exists. A failing properties read
  // ends the search, even with the wanted connection next in the list. Error texts quote the
  // trimmed names, so " Old " appears as `Old`.
  const std::vector<Case> cases = {
      {"equal once trimmed", {}, "  Ethernet ", "Ethernet", {}, 0, {}},
      {"empty current name", {}, "", "LAN", "network adapter names are required", 0, {}},
      {"white-space new name", {}, "Ethernet", " \u2003\t", "network adapter names are required", 0, {}},
      {"already renamed", {}, "Old", " Wi-Fi", {}, 1, {}},
      {"other letter case", {}, "ethernet", "LAN", "network adapter `ethernet` not found", 1, {}},
      {"other case of both", {}, "ethernet", "wi-fi", "network adapter `ethernet` not found", 1, {}},
      {"neither name", {}, " Old ", "New", "network adapter `Old` not found", 1, {}},
      {"manager not created",
       {{"connectionsFailure", {{"call", "createInstance"}, {"hresult", 2147746132u}, {"description", "no class"}}}},
       "Ethernet",
       "LAN",
       "CoCreateInstance INetConnectionManager failed: no class (0x80040154)",
       1,
       {}},
      {"enumeration fails",
       {{"connectionsFailure", {{"call", "enumerate"}, {"hresult", 2147500037u}, {"description", "busy"}}}},
       "Ethernet",
       "LAN",
       "EnumConnections failed: busy (0x80004005)",
       1,
       {}},
      {"properties fail before the match",
       Json::parse(R"({"connections": [{"hresult": 2147500037, "description": "busy"},
           {"guid": "9D3C5E8A-1F2B-4C6D-8E9F-0A1B2C3D4E5F", "status": 2, "name": "Ethernet"}]})"),
       "Ethernet",
       "LAN",
       "INetConnection.GetProperties failed: busy (0x80004005)",
       1,
       {}},
      {"proxy blanket refused",
       {{"callFailures", {{"setProxyBlanket", denied}}}},
       "Ethernet",
       "LAN",
       "CoSetProxyBlanket INetConnection failed: Access is denied. (0x80070005)",
       1,
       {NetConnectionCall::set_proxy_blanket}},
      {"rename refused",
       {{"callFailures", {{"rename", denied}}}},
       "Ethernet",
       "LAN",
       "rename network adapter `Ethernet` to `LAN` failed: Access is denied. (0x80070005)",
       1,
       {NetConnectionCall::set_proxy_blanket, NetConnectionCall::rename}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto host = start(connections_seed(test.extra_seed));
    const auto before = names();
    const Json answer =
        host->call("native_network_adapter_rename", {{"currentName", test.current}, {"newName", test.wanted}});
    if (test.error) {
      ASSERT_TRUE(answer["err"].is_object()) << answer;
      EXPECT_EQ(answer["err"]["original"], *test.error);
    } else {
      EXPECT_EQ(answer, Json({{"ok", true}}));
    }
    EXPECT_EQ(standin_->connection_listings(), test.listings);
    std::vector<NetConnectionCall> calls;
    for (const auto& call : standin_->calls()) calls.push_back(call.call);
    EXPECT_EQ(calls, test.calls);
    // Holds for the refused rename too: the call is logged, but the list stays as it was.
    EXPECT_EQ(names(), before);
    EXPECT_EQ(host->records("native.native_network_adapter_rename.finished", 1).size(), 1u);
    EXPECT_TRUE(host->records(kRenameRecord).empty());
  }
}

TEST_F(AdapterRenameCommand, ANameAnotherConnectionHasIsRefusedByTheConnection) {
  auto host = start(connections_seed());
  // Ethernet is still present, so the existing Wi-Fi does not make this an already finished rename
  // as it does for `Old` in the table above; the call goes through and fails without any seeded
  // failure.
  const Json answer = host->call("native_network_adapter_rename", {{"currentName", "Ethernet"}, {"newName", "Wi-Fi"}});
  ASSERT_TRUE(answer["err"].is_object()) << answer;
  const auto text = answer["err"]["original"].get<std::string>();
  EXPECT_TRUE(text.starts_with("rename network adapter `Ethernet` to `Wi-Fi` failed: ")) << text;
  // 0x800700B7 is the HRESULT for Windows error 183, already exists. The description between
  // prefix and code is left open.
  EXPECT_TRUE(text.ends_with(" (0x800700B7)")) << text;
  EXPECT_EQ(names(), (std::vector<std::string>{"Ethernet", "Wi-Fi"}));
}

TEST(RenameNetworkAdapter, TheThreadsComApartmentDecides) {
  struct Case {
    platform::ComMode already;  // the thread's own initialisation
    std::expected<bool, std::string> answer;
  };
  // The rename asks for a single-threaded apartment: a thread already in one simply nests the
  // initialisation, while a multi-threaded one gets 0x80010106 and no rename.
  const std::vector<Case> cases = {
      {platform::ComMode::single_threaded, true},
      {platform::ComMode::multi_threaded,
       std::unexpected(std::string("CoInitializeEx failed: Cannot change thread mode after it is set. (0x80010106)"))},
  };
  for (const auto& test : cases) {
    auto list = platform::standin::network_list_from_json(connections_seed());
    ASSERT_TRUE(list) << list.error();
    NetworkConnectionsStandin standin(*list);
    platform::ManualClock clock;
    test_support::TempFolder folder;
    telemetry::Telemetry telemetry(test_support::telemetry_options_in(folder.path()));
    std::expected<bool, std::string> answer;
    // A fresh thread per case, because a COM apartment belongs to its thread and must not carry
    // over into the next case.
    std::thread([&] {
      ASSERT_GE(platform::co_initialize_ex(test.already), 0);
      answer = rename_network_adapter(standin, clock, telemetry, "Ethernet", "LAN");
      // Balanced by the call itself: the thread's own initialisation is still in force.
      EXPECT_EQ(platform::co_initialize_ex(test.already), platform::kS_FALSE);
      // Two calls for two successful initialisations: the thread's own and the S_FALSE check
      // above, which counts as well.
      platform::co_uninitialize();
      platform::co_uninitialize();
    }).join();
    EXPECT_EQ(answer, test.answer);
  }
}

}  // namespace
}  // namespace tarvelix::network
