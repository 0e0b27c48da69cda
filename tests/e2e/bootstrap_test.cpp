// The shell page's bootstrap through the host: the version check against the
// loopback API server, the "bootstrap-state" events, and the private scheme.

#include <gtest/gtest.h>

#include "host_process.h"
#include "support/fake_api_server.h"

namespace tarvelix::e2e {
namespace {

// The defaults let messages without an event name, such as answers to commands, compare as
// unequal. The payload is looked up only after the name has matched, so those messages are never
// indexed for it.
bool is_state(const core::Json& message, std::string_view kind) {
  return message.value("event", "") == "bootstrap-state" && message["payload"].value("kind", "") == kind;
}

TEST(Bootstrap, WithoutAPublishedPackageOrACacheTheStateEndsInError) {
  // Declared before the host, the server is there before the host can ask and is destroyed after
  // it. Its 204 offers no package.
  test_support::FakeApiServer api(test_support::kFixedApiPort);
  api.route("GET", "/web/web-version/checkUpdate", [](const test_support::FakeRequest&) {
    test_support::FakeReply reply;
    reply.status = 204;
    return reply;
  });
  HostFolders folders("bootstrap");
  HostProcess host(build_file("tarvelix-technician-test"), folders);

  // The state reads "checking" even before start_bootstrap is sent, so this answer does not show
  // that a run began; the events awaited below do.
  host.send(R"({"id":1,"cmd":"get_bootstrap_state","args":{}})");
  EXPECT_EQ(core::to_json_text(host.answer(1).value()["ok"]),
            R"({"kind":"checking","brandName":"Tarvelix Technician","version":null,"progress":null})");
  host.send(R"({"id":2,"cmd":"start_bootstrap","args":{}})");
  ASSERT_TRUE(host.wait_for([](const core::Json& m) { return is_state(m, "checking"); }));
  ASSERT_TRUE(host.wait_for([](const core::Json& m) { return is_state(m, "error"); }));
  host.send(R"({"id":3,"cmd":"get_bootstrap_state","args":{}})");
  EXPECT_EQ(host.answer(3).value()["ok"]["kind"], "error");
}

// Staging answers clearSource false at first, so the page has to keep its own copy while the
// migration is open. Taking returns exactly what was staged. Once the migration is complete,
// another staging answers true, even with empty storage.
TEST(Bootstrap, StorageIsStagedUntilTheMigrationCompletes) {
  HostFolders folders("storage");
  HostProcess host(build_file("tarvelix-technician-test"), folders);
  host.send(R"({"id":1,"cmd":"stage_legacy_storage","args":{"payload":{"local":{"lang":"en_US"},"session":{}}}})");
  EXPECT_EQ(core::to_json_text(host.answer(1).value()["ok"]), R"({"clearSource":false})");
  host.send(R"({"id":2,"cmd":"take_legacy_storage","args":{}})");
  EXPECT_EQ(core::to_json_text(host.answer(2).value()["ok"]), R"({"local":{"lang":"en_US"},"session":{}})");
  host.send(R"({"id":3,"cmd":"complete_legacy_storage_migration","args":{}})");
  EXPECT_EQ(host.answer(3).value()["ok"], nullptr);
  host.send(R"({"id":4,"cmd":"stage_legacy_storage","args":{"payload":{"local":{},"session":{}}}})");
  EXPECT_EQ(core::to_json_text(host.answer(4).value()["ok"]), R"({"clearSource":true})");
}

}  // namespace
}  // namespace tarvelix::e2e
