#include "core/record_json.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarvelix::core
