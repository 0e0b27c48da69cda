/*
 * Checks the limits on probe options and their JSON form. Each table case starts from one accepted
 * set, changes what the case is about and passes the result to validate_probe_options, so that a
 * refusal points at that change. Two further tests turn the same set into JSON, compare the exact
 * text, and decode it again with a bad port or an extra key.
 */
#include "network_quality/options_validation.h"

#include <gtest/gtest.h>

namespace tarvelix::network_quality {
namespace {

// Fields in order: host, port, count, batchSize, batchWaitMs, responsesWaitMs, roundTimeoutMs. Ten
// packets in batches of 5 make two batches and one 10 ms wait, far below the 1000 ms round, which
// leaves room to move one field without tripping the schedule rule.
Options valid_options() { return Options{"127.0.0.1", 862, 10, 5, 10, 100, 1000}; }

struct OptionsCase {
  // Becomes the suffix of the test name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(Options&);
  bool accepted;
};

class ValidateProbeOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ValidateProbeOptions, AcceptsOrRefusesWithTheOneMessage) {
  Options options = valid_options();
  GetParam().change(options);
  const auto result = validate_probe_options(options);
  if (GetParam().accepted) {
    EXPECT_TRUE(result.has_value());
  } else {
    ASSERT_FALSE(result.has_value());
    // Each refused case expects the same code and message, so the error does not tell which limit
    // was broken. The inner parentheses keep the macro from splitting its arguments at the comma
    // inside the braces.
    EXPECT_EQ(result.error(), (ProbeError{"invalid_options", kInvalidOptionsMessage}));
  }
}

// Some cases move other fields too, so that only one rule can refuse. Count601 makes 61 batches
// and 60 waits of 10 ms, 600 ms in a 12000 ms round, which leaves the count alone at fault. The
// schedule rule wants (batches - 1) * batchWaitMs strictly below roundTimeoutMs: 11 packets in
// batches of 10 need one wait of 1000 ms, refused at 1000 and accepted at 1001. A single batch has
// no wait to fit.
INSTANTIATE_TEST_SUITE_P(
    Limits, ValidateProbeOptions,
    ::testing::Values(
        OptionsCase{"Valid", [](Options&) {}, true},
        OptionsCase{"Host253", [](Options& o) { o.host = std::string(253, 'a'); }, true},
        OptionsCase{"Host254", [](Options& o) { o.host = std::string(254, 'a'); }, false},
        OptionsCase{"HostEmpty", [](Options& o) { o.host.clear(); }, false},
        OptionsCase{"HostSpace", [](Options& o) { o.host = "a b"; }, false},
        OptionsCase{"HostTab", [](Options& o) { o.host = "a\tb"; }, false},
        OptionsCase{"HostLineFeed", [](Options& o) { o.host = "a\nb"; }, false},
        OptionsCase{"HostCarriageReturn", [](Options& o) { o.host = "a\rb"; }, false},
        OptionsCase{"HostFormFeed", [](Options& o) { o.host = "a\fb"; }, false},
        OptionsCase{"HostSlash", [](Options& o) { o.host = "a/b"; }, false},
        OptionsCase{"HostVerticalTabLeftToResolver", [](Options& o) { o.host = "a\vb"; }, true},
        OptionsCase{"HostNulLeftToResolver", [](Options& o) { o.host = std::string("a\0b", 3); }, true},
        OptionsCase{"HostNonAscii", [](Options& o) { o.host = "b\xC3\xBC" "cher.example"; }, false},
        OptionsCase{"HostAsciiForm", [](Options& o) { o.host = "xn--bcher-kva.example"; }, true},
        OptionsCase{"PortZero", [](Options& o) { o.port = 0; }, false},
        OptionsCase{"Count0", [](Options& o) { o.count = 0; }, false},
        OptionsCase{"Count1", [](Options& o) { o.count = 1; }, true},
        OptionsCase{"Count600", [](Options& o) { o.count = 600; o.batchSize = 10; o.roundTimeoutMs = 12000; }, true},
        OptionsCase{"Count601", [](Options& o) { o.count = 601; o.batchSize = 10; o.roundTimeoutMs = 12000; }, false},
        OptionsCase{"BatchSize0", [](Options& o) { o.batchSize = 0; }, false},
        OptionsCase{"BatchSize1", [](Options& o) { o.batchSize = 1; }, true},
        OptionsCase{"BatchSize10", [](Options& o) { o.batchSize = 10; }, true},
        OptionsCase{"BatchSize11", [](Options& o) { o.batchSize = 11; }, false},
        OptionsCase{"BatchWait9", [](Options& o) { o.batchWaitMs = 9; }, false},
        OptionsCase{"BatchWait1000", [](Options& o) { o.batchWaitMs = 1000; o.roundTimeoutMs = 1001; }, true},
        OptionsCase{"BatchWait1001", [](Options& o) { o.batchWaitMs = 1001; o.roundTimeoutMs = 12000; }, false},
        OptionsCase{"ResponsesWait99", [](Options& o) { o.responsesWaitMs = 99; }, false},
        OptionsCase{"ResponsesWait5000", [](Options& o) { o.responsesWaitMs = 5000; }, true},
        OptionsCase{"ResponsesWait5001", [](Options& o) { o.responsesWaitMs = 5001; }, false},
        OptionsCase{"RoundTimeout99", [](Options& o) { o.roundTimeoutMs = 99; o.count = 1; }, false},
        OptionsCase{"RoundTimeout100", [](Options& o) { o.roundTimeoutMs = 100; o.count = 1; }, true},
        OptionsCase{"RoundTimeout12000", [](Options& o) { o.roundTimeoutMs = 12000; }, true},
        OptionsCase{"RoundTimeout12001", [](Options& o) { o.roundTimeoutMs = 12001; }, false},
        // 59 waits of 200 ms fit in 12 s; of 204 ms they do not.
        OptionsCase{"Schedule11800", [](Options& o) { o.count = 600; o.batchSize = 10; o.batchWaitMs = 200; o.roundTimeoutMs = 12000; }, true},
        OptionsCase{"Schedule12036", [](Options& o) { o.count = 600; o.batchSize = 10; o.batchWaitMs = 204; o.roundTimeoutMs = 12000; }, false},
        OptionsCase{"ScheduleEqualRefused", [](Options& o) { o.count = 11; o.batchSize = 10; o.batchWaitMs = 1000; o.roundTimeoutMs = 1000; }, false},
        OptionsCase{"ScheduleJustBelow", [](Options& o) { o.count = 11; o.batchSize = 10; o.batchWaitMs = 1000; o.roundTimeoutMs = 1001; }, true},
        OptionsCase{"SingleBatchAnyWait", [](Options& o) { o.count = 1; o.batchWaitMs = 1000; o.roundTimeoutMs = 100; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsJson, KeepsDeclaredOrderAndValues) {
  EXPECT_EQ(core::to_json_text(options_to_json(valid_options())),
            R"({"host":"127.0.0.1","port":862,"count":10,"batchSize":5,"batchWaitMs":10,)"
            R"("responsesWaitMs":100,"roundTimeoutMs":1000})");
}

TEST(OptionsDecoding, RefusesUnknownKeysAndPortOutOfRange) {
  core::Json json = options_to_json(valid_options());
  EXPECT_TRUE(decode_options(json).has_value());
  // One above the largest 16-bit port; it has to be refused, not wrapped to 0.
  json["port"] = 65536;
  EXPECT_FALSE(decode_options(json).has_value());
  // Start again from a good object, or the bad port would also explain the next refusal.
  json = options_to_json(valid_options());
  json["extra"] = 1;
  EXPECT_FALSE(decode_options(json).has_value());
}

}  // namespace
}  // namespace tarvelix::network_quality
