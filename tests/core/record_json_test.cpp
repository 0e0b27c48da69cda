#include "core/record_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvelix::core {
namespace {

struct Probe {
  std::string host;
  int port = 0;
  std::optional<std::string> error;
};

constexpr auto probe_fields =
    fields(field("host", &Probe::host), field("port", &Probe::port), field("errorMessage", &Probe::error));

// One table serves the page's ordered form and a sorted stored form alike.
TEST(RecordJson, WritesTheTableInOrderWithNullForAnAbsentOptional) {
  const Probe refused{.host = "127.0.0.1", .port = 9, .error = "refused"};
  EXPECT_EQ(record_json(refused, probe_fields).dump(), R"({"host":"127.0.0.1","port":9,"errorMessage":"refused"})");
  EXPECT_EQ(record_json(Probe{.host = "h", .port = 1, .error = std::nullopt}, probe_fields).dump(),
            R"({"host":"h","port":1,"errorMessage":null})");
  EXPECT_EQ(record_json<nlohmann::json>(refused, probe_fields).dump(),
            R"({"errorMessage":"refused","host":"127.0.0.1","port":9})");

  Json extended = {{"kind", "probe"}};
  write_fields(extended, refused, probe_fields);
  EXPECT_EQ(extended.dump(), R"({"kind":"probe","host":"127.0.0.1","port":9,"errorMessage":"refused"})");
}

enum class Mode { on, off };

struct Rule {
  std::string name;
  int port = 80;
  std::optional<std::string> note{};
  Mode mode = Mode::on;
  std::vector<std::string> tags{};

  bool operator==(const Rule&) const = default;
};

decode::Result<std::string> read_text(const Json& value) { return decode::text(value); }

constexpr auto mode_codec = codec(
    [](const Json& value) -> decode::Result<Mode> {
      if (value == "on") return Mode::on;
      if (value == "off") return Mode::off;
      return std::unexpected(decode::invalid_value(value, "`on` or `off`"));
    },
    [](Mode mode) { return mode == Mode::on ? "on" : "off"; });

// Read into and written from the record as a whole.
constexpr auto tags_codec = codec(
    [](const Json& value, Rule& rule) -> decode::Result<void> {
      auto tags = decode::text_list(value);
      if (!tags) return std::unexpected(tags.error());
      rule.tags = *std::move(tags);
      return {};
    },
    [](const Rule& rule) { return rule.tags; });

constexpr auto rule_fields =
    fields(field("name", &Rule::name, read_text, required), field("port", &Rule::port, decode::integer<int>, defaulted),
           field("note", &Rule::note, read_text, omissible), field("mode", &Rule::mode, mode_codec, omissible),
           field("tags", whole_record, tags_codec, defaulted));

const decode::RecordDecoder<Rule>& rule_decoder() {
  static const auto decoder = read_fields(decode::RecordDecoder<Rule>("Rule", true).stored_form(), rule_fields);
  return decoder;
}

// A stored record's one table reads it and writes it: what is read back is
// what was written, and what a default leaves out reads as that default.
TEST(RecordJson, OneTableReadsAndWritesAStoredRecord) {
  const Rule full{.name = "b", .port = 1, .note = "n", .mode = Mode::off, .tags = {"x"}};
  const auto written = record_json(full, rule_fields);
  EXPECT_EQ(written.dump(), R"({"name":"b","port":1,"note":"n","mode":"off","tags":["x"]})");
  EXPECT_EQ(rule_decoder()(written), full);

  const auto plain = record_json(Rule{.name = "a"}, rule_fields);
  EXPECT_EQ(plain.dump(), R"({"name":"a","port":80,"tags":[]})");
  EXPECT_EQ(rule_decoder()(Json{{"name", "a"}}), Rule{.name = "a"});

  const std::pair<const char*, std::string> bad[] = {
      {R"({"port": 1})", "missing field `name`"},
      {R"({"name": "a", "mode": "up"})", "`mode`: invalid value: string \"up\", expected `on` or `off`"},
      {R"({"name": "a", "tags": [1]})", "`tags`: invalid type: integer `1`, expected a string"},
      {R"({"name": "a", "other": 1})", "unknown field `other`, expected one of `name`, `port`, `note`, `mode`, `tags`"},
  };
  for (const auto& [text, error] : bad) {
    EXPECT_EQ(rule_decoder()(Json::parse(text)), std::unexpected(error)) << text;
  }
}

}  // namespace
}  // namespace tarvelix::core
