/*
 * Pins how a start is judged from its configuration and its arguments: whether the window is
 * raised and which launch record is left for the page. Most cases pass through decide_launch,
 * which gets the program path first, then a target switch with a key derived from the
 * configuration and a link that may carry an order id. First starts are judged by switch and link;
 * later starts also compare their program path with that of the running one. Further cases cover
 * the taking of the pending record and the URL and form parsing beneath, also under a locale that
 * is not ASCII.
 */
#include "app/launch/launch_arguments.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <fstream>

#include "app/launch/deep_link_url.h"
#include "app/launch/program_file.h"
#include "core/runtime_config.h"
#include "support/temp_folder.h"

namespace tarvelix::app {
namespace {

// The edition that the decide_launch cases run as. kLink is written with this edition's scheme, so
// another clientMode or region here would turn the accepted links into links of a foreign edition.
// teamId keeps its default, which the key test tells apart from an empty one.
core::RuntimeConfig business_oversea() {
  core::RuntimeConfig config;
  config.clientMode = "business";
  config.region = "oversea";
  config.baseApiUrl = "http://127.0.0.1:1";
  config.brandName = "Tarvelix Technician";
  return config;
}

// Computes the key with the same function and configuration as the code under test, so the switch
// matches without a key being written down here.
std::string target() { return std::string(kTargetSwitch) + launch_target_key(business_oversea()); }

TEST(LaunchTarget, KeyAndSchemeFollowTheEdition) {
  auto config = business_oversea();
  EXPECT_EQ(launch_target_key(config).size(), 16u);
  EXPECT_EQ(deep_link_scheme(config), "tarvelix-tech-global");
  config.teamId = "";
  EXPECT_NE(launch_target_key(config), launch_target_key(business_oversea()));  // empty team, not "normal"
  config.region = "cn";
  EXPECT_EQ(deep_link_scheme(config), "tarvelix-tech-cn");
  config.clientMode = "client";
  EXPECT_EQ(deep_link_scheme(config), "tarvelix-mech-cn");
  // The region is compared with its letter case: "CN" is not "cn" and falls to the global scheme.
  config.region = "CN";
  EXPECT_EQ(deep_link_scheme(config), "tarvelix-mech-global");
}

struct LaunchCase {
  std::string name;
  std::vector<std::string> arguments;  // after the program path
  bool raise_window;
  // No value means that nothing is recorded, which differs from a record without an order id, as
  // order(std::nullopt) makes.
  std::optional<ClientLaunch> record;
};

class FirstStart : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(FirstStart, DecidesAsTheLaunchRulesSay) {
  const auto& c = GetParam();
  std::vector<std::string> arguments{"/opt/tarvelix/tarvelix-technician"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  // The third argument marks a first start, and no running program's path is given, so only the
  // switch and the link decide.
  auto decision = decide_launch(business_oversea(), arguments, true, std::nullopt);
  EXPECT_EQ(decision.raise_window, c.raise_window) << c.name;
  EXPECT_EQ(decision.record, c.record) << c.name;
}

// A start meant for another client: no order id, and the wrong-client mark set.
const ClientLaunch kWrong{std::nullopt, true};
ClientLaunch order(std::optional<std::string> id) { return {std::move(id), false}; }
// Ends at the equals sign, so a case appends the order id; used alone it is the case of an empty
// order.
const std::string kLink = "tarvelix-tech-global://open?orderId=";

// A target that does not match raises the window and records kWrong even next to a valid link; the
// short one has 15 characters and the long one 17, where a key has 16. With a matching target, a
// refused link neither raises nor records. The order id is checked after decoding: "%41" passes as
// "A", while "a+b" becomes "a b" and is refused. The first argument that parses as a URL decides,
// so a foreign edition's link hides a good one behind it, while "not a url" and "--flag" are
// passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstStart,
    ::testing::Values(
        LaunchCase{"plain start", {}, true, std::nullopt},
        LaunchCase{"matching target only raises", {target()}, true, std::nullopt},
        LaunchCase{"short target", {std::string(kTargetSwitch) + "0123456789abcde", kLink + "A1"}, true, kWrong},
        LaunchCase{"long target", {target() + "0", kLink + "A1"}, true, kWrong},
        LaunchCase{"upper-case target", {std::string(kTargetSwitch) + "ABCDEF0123456789"}, true, kWrong},
        LaunchCase{"link without target does nothing", {kLink + "A1-23"}, false, std::nullopt},
        LaunchCase{"valid link", {target(), kLink + "A1-23"}, true, order("A1-23")},
        LaunchCase{"link before the switch", {kLink + "A1-23", target()}, true, order("A1-23")},
        LaunchCase{"trailing slash", {target(), "tarvelix-tech-global://open/"}, true, order(std::nullopt)},
        LaunchCase{"empty query", {target(), "tarvelix-tech-global://open?"}, true, order(std::nullopt)},
        LaunchCase{"scheme in upper case", {target(), "TARVELIX-TECH-GLOBAL://open?orderId=A"}, true, order("A")},
        LaunchCase{"percent escape", {target(), kLink + "%41"}, true, order("A")},
        LaunchCase{"host in upper case", {target(), "tarvelix-tech-global://OPEN?orderId=A"}, false, std::nullopt},
        LaunchCase{"empty order", {target(), kLink}, false, std::nullopt},
        LaunchCase{"two pairs", {target(), kLink + "a&x=1"}, false, std::nullopt},
        LaunchCase{"other name", {target(), "tarvelix-tech-global://open?id=a"}, false, std::nullopt},
        LaunchCase{"65 characters", {target(), kLink + std::string(65, 'a')}, false, std::nullopt},
        LaunchCase{"64 characters", {target(), kLink + std::string(64, 'a')}, true, order(std::string(64, 'a'))},
        LaunchCase{"plus is a space", {target(), kLink + "a+b"}, false, std::nullopt},
        LaunchCase{"port", {target(), "tarvelix-tech-global://open:80?orderId=a"}, false, std::nullopt},
        LaunchCase{"user", {target(), "tarvelix-tech-global://me@open?orderId=a"}, false, std::nullopt},
        LaunchCase{"password", {target(), "tarvelix-tech-global://me:pw@open?orderId=a"}, false, std::nullopt},
        LaunchCase{"fragment", {target(), kLink + "a#x"}, false, std::nullopt},
        LaunchCase{"bare fragment", {target(), kLink + "a#"}, false, std::nullopt},
        LaunchCase{"path", {target(), "tarvelix-tech-global://open/x?orderId=a"}, false, std::nullopt},
        LaunchCase{"other edition", {target(), "tarvelix-mech-global://open?orderId=a"}, false, std::nullopt},
        LaunchCase{"first candidate wins", {target(), "tarvelix-mech-global://open", kLink + "a"}, false, std::nullopt},
        LaunchCase{
            "unparsable arguments are skipped", {target(), "not a url", "--flag", kLink + "a"}, true, order("a")}));

TEST(SecondStart, ComparesTheProgramPathIgnoringAsciiCase) {
  const auto config = business_oversea();
  const std::optional<std::string> running = "/opt/Tarvelix/tarvelix-technician";
  std::vector<std::string> same_file{"/opt/tarvelix/TARVELIX-technician", target(), kLink + "B7"};
  EXPECT_EQ(decide_launch(config, same_file, false, running).record, order("B7"));
  // Carries no target switch, which on a first start would record nothing; here the differing path
  // alone gives the wrong-client record.
  std::vector<std::string> other_file{"/tmp/tarvelix-technician"};
  EXPECT_EQ(decide_launch(config, other_file, false, running).record, kWrong);
  // Unknown own path: counts as the same file; a first start never compares.
  EXPECT_EQ(decide_launch(config, other_file, false, std::nullopt).record, std::nullopt);
  EXPECT_EQ(decide_launch(config, other_file, true, running).record, std::nullopt);
}

// A link to the program, as installed on the PATH, names the same file as
// the running program in the resolved form; the rules above then apply.
TEST(SecondStart, ProgramPathsAreComparedResolved) {
  test_support::TempFolder folder;
  const auto running = running_program_file();
  ASSERT_TRUE(running.has_value());
  const auto bin = folder.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(*running, bin / "tarvelix-technician");
  // A link to a link: resolving has to follow the whole chain, not one step, to reach the running
  // file.
  std::filesystem::create_symlink(bin / "tarvelix-technician", bin / "tarvelix");

  EXPECT_EQ(resolved_program_path((bin / "tarvelix-technician").string(), "/"), *running);
  EXPECT_EQ(resolved_program_path((bin / "tarvelix").string(), "/"), *running);
  // A relative path is looked up under the folder given as the second argument.
  EXPECT_EQ(resolved_program_path("bin/tarvelix-technician", folder.path()), *running);
  // Names of no file here stay as written, for the letter-case rule.
  EXPECT_EQ(resolved_program_path("/opt/tarvelix/TARVELIX-technician", "/"), "/opt/tarvelix/TARVELIX-technician");
  EXPECT_EQ(resolved_program_path("tarvelix-technician", ""), "tarvelix-technician");

  const auto config = business_oversea();
  // The path is resolved before decide_launch sees it. Passed as written, the link's own path
  // would differ from the running file's.
  std::vector<std::string> through_link{resolved_program_path((bin / "tarvelix").string(), "/"), target(),
                                        kLink + "C9"};
  EXPECT_EQ(decide_launch(config, through_link, false, running).record, order("C9"));
  // A file of the program's name in another folder is another program file.
  std::ofstream(bin / "copy") << "another program";
  std::vector<std::string> copy{resolved_program_path((bin / "copy").string(), "/"), target(), kLink + "C9"};
  // Switch and link are both valid here, so only the path can lead to this record.
  EXPECT_EQ(decide_launch(config, copy, false, running).record, kWrong);
}

// The state holds one record, not a queue: the second assignment replaces "first", and taking it
// empties the place, so the next take answers null. A poisoned lock comes back as an error, not as
// an absent record.
TEST(LaunchState, TakeAnswersTheLatestRecordOnce) {
  LaunchState state;
  EXPECT_EQ(take_client_launch(state), core::Json(nullptr));
  **state.pending.lock() = ClientLaunch{"first", false};
  **state.pending.lock() = ClientLaunch{std::nullopt, true};
  EXPECT_EQ(core::to_json_text(*take_client_launch(state)), R"({"wrongClient":true,"orderId":null})");
  EXPECT_EQ(take_client_launch(state), core::Json(nullptr));
  state.pending.poison_for_test();
  EXPECT_EQ(take_client_launch(state).error(), "poisoned lock: another task failed inside");
}

// GTK sets the process's locale from the environment. In a Latin-1 locale
// <cctype> counts "é" (0xE9) as a letter and lowers "É" (0xC9) to it; the
// link rules are ASCII and must not follow.
class Latin1Locale : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder bears the locale's name because setlocale searches LOCPATH for a folder of that
    // name.
    const auto compiled = folder_.path() / "de_DE.ISO-8859-1";
    const std::string command = "localedef -i de_DE -f ISO-8859-1 '" + compiled.string() + "' >/dev/null 2>&1";
    // The order matters: the locale must be compiled and LOCPATH set before setlocale tries to
    // load it.
    if (std::system(command.c_str()) != 0 || ::setenv("LOCPATH", folder_.path().c_str(), 1) != 0 ||
        !std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1")) {
      // A CI run without the locale fails instead of skipping, so the loss of this test cannot go
      // unnoticed there.
      if (std::getenv("CI")) FAIL() << "cannot build a Latin-1 locale with localedef";
      GTEST_SKIP() << "localedef cannot build a Latin-1 locale here";
    }
  }
  void TearDown() override {
    // Locale and environment belong to the whole process, so tests that run later would inherit
    // them. GoogleTest calls this after a skipped or failed SetUp too.
    std::setlocale(LC_CTYPE, "C");
    ::unsetenv("LOCPATH");
  }

 private:
  test_support::TempFolder folder_;
};

TEST_F(Latin1Locale, LinkRulesStayAscii) {
  // Read at run time: the compiler folds <cctype> calls on constants as in the "C" locale.
  volatile int e_acute = 0xE9, capital_e_acute = 0xC9;
  // Proves that the Latin-1 rules are in force; without them the checks below would pass and show
  // nothing.
  ASSERT_TRUE(std::isalnum(e_acute));
  ASSERT_EQ(std::tolower(capital_e_acute), e_acute);

  EXPECT_EQ(parse_absolute_url("\xE9x:y"), std::nullopt);
  EXPECT_EQ(parse_absolute_url("x\xC9:y"), std::nullopt);
  // ASCII letters are still lowered, so the two refusals above come from the accented bytes.
  EXPECT_EQ(parse_absolute_url("TARVELIX-x:y")->scheme, "tarvelix-x");
  const auto config = business_oversea();
  const auto first_start = [&](std::vector<std::string> arguments) {
    return decide_launch(config, arguments, true, std::nullopt).record;
  };
  // Decodes to the single byte 0xE9, which isalnum accepts in this locale; the order id must still
  // be refused.
  EXPECT_EQ(first_start({target(), kLink + "%E9"}), std::nullopt);
  EXPECT_EQ(first_start({target(), kLink + "e9"}), order("e9"));
  // Program paths compare ignoring ASCII case only: "\xC9" is not "\xE9".
  const std::optional<std::string> running = "/opt/tarvelix/caf\xE9";
  std::vector<std::string> other_case{"/opt/tarvelix/CAF\xC9", target(), kLink + "a"};
  EXPECT_EQ(decide_launch(config, other_case, false, running).record, kWrong);
  std::vector<std::string> ascii_case{"/OPT/tarvelix/caf\xE9", target(), kLink + "a"};
  EXPECT_EQ(decide_launch(config, ascii_case, false, running).record, order("a"));
}

TEST(FormPairs, DecodeLikeAForm) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form_pairs(""), Pairs{});
  // Empty pieces between ampersands are dropped, and a name without an equals sign gets an empty
  // value.
  EXPECT_EQ(parse_form_pairs("&&a=1&&b"), (Pairs{{"a", "1"}, {"b", ""}}));
  // The split at the equals sign comes before decoding, so the escaped one stays part of the name.
  EXPECT_EQ(parse_form_pairs("x%3Dy=%7e+z"), (Pairs{{"x=y", "~ z"}}));
  // Broken escapes stay as written: "zz" is not hexadecimal, and "%4" lacks its second digit.
  EXPECT_EQ(parse_form_pairs("bad=%zz%4"), (Pairs{{"bad", "%zz%4"}}));
}

}  // namespace
}  // namespace tarvelix::app
