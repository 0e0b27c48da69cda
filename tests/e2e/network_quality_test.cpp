// The network-quality commands as the page uses them: progress on its
// channel, the result, cancellation, one run at a time, and the failure
// answer with the id of its logged error record.

#include <gtest/gtest.h>

#include "core/build_secrets.h"
#include "host_process.h"
#include "network_quality/probe_key.h"
#include "support/test_reflector.h"

namespace tarvelix::e2e {
namespace {

using test_support::TestReflector;

std::vector<std::uint8_t> probe_key() {
  auto key = network_quality::decode_probe_key(core::build_secret("probe_key_hex").value_or(""));
  if (!key) return {};
  return {key->bytes().begin(), key->bytes().end()};
}

std::string test_call(int id, std::uint16_t port, int count, int channel, const std::string& extra = "") {
  return R"({"id":)" + std::to_string(id) +
         R"(,"cmd":"native_network_quality_test","args":{"options":{"host":"127.0.0.1","port":)" +
         std::to_string(port) + R"(,"count":)" + std::to_string(count) +
         R"(,"batchSize":1,"batchWaitMs":10,"responsesWaitMs":100,"roundTimeoutMs":12000},"onProgress":{"__channel__":)" +
         std::to_string(channel) + "}" + extra + "}}";
}

TEST(NetworkQuality, ReportsProgressAndAnswersTheResult) {
  TestReflector reflector(probe_key());
  HostFolders folders("nq-result");
  HostProcess host(build_file("tarvelix-technician-test"), folders);
  host.send(test_call(1, reflector.port(), 5, 7, R"(,"logContext":{"trace_id":"t-1"})"));
  auto answer = host.answer(1, std::chrono::seconds(20));
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->contains("ok")) << core::to_json_text(*answer);
  const auto progress = std::count_if(host.seen().begin(), host.seen().end(),
                                      [](const core::Json& m) { return m.value("channel", -1) == 7; });
  EXPECT_GT(progress, 0);
  EXPECT_EQ(reflector.received().size(), 5u);
}

TEST(NetworkQuality, CancelEndsTheRunningTestAndASecondOneIsBusy) {
  TestReflector reflector(probe_key());
  HostFolders folders("nq-cancel");
  HostProcess host(build_file("tarvelix-technician-test"), folders);
  host.send(R"({"id":1,"cmd":"native_network_quality_cancel","args":{}})");
  EXPECT_EQ(host.answer(1).value()["ok"], false);  // nothing runs yet

  host.send(test_call(2, reflector.port(), 600, 1));
  ASSERT_TRUE(host.wait_for([](const core::Json& m) { return m.value("channel", -1) == 1; }));
  host.send(test_call(3, reflector.port(), 5, 2));
  auto busy = host.answer(3).value();
  EXPECT_EQ(busy["err"]["original"]["code"], "busy") << core::to_json_text(busy);

  host.send(R"({"id":4,"cmd":"native_network_quality_cancel","args":{}})");
  EXPECT_EQ(host.answer(4).value()["ok"], true);
  auto cancelled = host.answer(2, std::chrono::seconds(15));
  ASSERT_TRUE(cancelled.has_value());
  // A cancelled run still answers what it measured, marked as cancelled.
  EXPECT_EQ(cancelled->at("ok").at("status"), "cancelled") << core::to_json_text(*cancelled);
}

TEST(NetworkQuality, AFailureAnswersItsLoggedErrorId) {
  HostFolders folders("nq-error");
  HostProcess host(build_file("tarvelix-technician-test"), folders);
  // Before telemetry has started there is no record to point at.
  host.send(test_call(1, 0, 5, 1));
  auto early = host.answer(1).value()["err"];
  EXPECT_EQ(early["__native_log_error"], 1);
  EXPECT_EQ(early["original"]["code"], "invalid_options");
  EXPECT_EQ(early["error_id"], nullptr);

  ASSERT_TRUE(start_telemetry(host));
  host.send(test_call(2, 0, 5, 2));
  auto logged = host.answer(2).value()["err"];
  EXPECT_EQ(logged["original"]["code"], "invalid_options");
  ASSERT_TRUE(logged["error_id"].is_string()) << core::to_json_text(logged);
  EXPECT_EQ(logged["error_id"].get<std::string>().size(), 32u);
}

}  // namespace
}  // namespace tarvelix::e2e
