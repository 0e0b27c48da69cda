// The built-in shell page as the program carries and serves it, checked
// against the page's build output.

#include "shell_page/builtin_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/digest.h"
#include "shell/headless_session.h"
#include "shell_page/builtin_table.h"
#include "support/build_paths.h"
#include "support/files.h"

namespace tarvelix::shell_page {
namespace {

const std::filesystem::path kPageDir = test_support::build_paths::shell_page_build_dir;

shell::Bytes file_bytes(const std::filesystem::path& path) {
  const std::string text = test_support::read_file(path);
  return shell::Bytes(text.begin(), text.end());
}

nlohmann::json manifest() {
  std::ifstream in(kPageDir / "manifest.json");
  return nlohmann::json::parse(in);
}

std::string content_type(const shell::SchemeResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Type") return value;
  }
  return "";
}

TEST(BuiltinFiles, ServeEveryBuiltFileDecompressedWithItsContentType) {
  const std::map<std::string, std::string> types = {
      {"page", "text/html"}, {"script", "text/javascript"}, {"style", "text/css"}};
  const auto files = builtin_shell_files();
  const auto listed = manifest().at("files");
  ASSERT_EQ(listed.size(), 4u);
  for (const auto& file : listed) {
    const std::string key = file.at("key");
    const auto response = files(std::string_view(key).substr(1));
    ASSERT_TRUE(response) << key;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(content_type(*response), types.at(file.at("kind"))) << key;
    EXPECT_EQ(response->body, file_bytes(kPageDir / file.at("file").get<std::string>())) << key;
  }
}

TEST(BuiltinFiles, AreStoredCompressed) {
  ASSERT_EQ(builtin_table().size(), 4u);
  for (const auto& entry : builtin_table()) {
    EXPECT_LT(entry.compressed.size(), entry.plain_size) << entry.key;
  }
}

TEST(BuiltinFiles, AnswerNothingForOtherPaths) {
  const auto files = builtin_shell_files();
  for (const std::string_view path :
       {"", "favicon.ico", "/index.html", "assets/../index.html", "index.htm", "assets"}) {
    EXPECT_FALSE(files(path)) << path;
  }
}

TEST(BuiltinFiles, RecordTheDigestsOfBothScripts) {
  const auto files = builtin_shell_files();
  std::vector<std::string> expected;
  const auto built = manifest();
  for (const auto& file : built.at("files")) {
    if (file.at("kind") != "script") continue;
    const auto body = files(file.at("key").get<std::string>().substr(1))->body;
    expected.push_back("'sha256-" + core::base64_encode(core::sha256(body)) + "'");
  }
  ASSERT_EQ(expected.size(), 2u);
  const auto digests = builtin_script_digests();
  EXPECT_EQ(std::vector<std::string>(digests.begin(), digests.end()), expected);
}

TEST(BuiltinFiles, TheStartPageLoadsTheEntryScriptWhichLoadsTheRest) {
  const auto files = builtin_shell_files();
  const auto text = [&](std::string_view path) {
    const auto body = files(path)->body;
    return std::string(body.begin(), body.end());
  };
  const auto keys = manifest().at("files");
  const std::string page = text(kStartPage);
  const std::string entry = text(keys.at(1).at("key").get<std::string>().substr(1));
  EXPECT_NE(page.find("src=\"" + keys.at(1).at("key").get<std::string>() + "\""), std::string::npos);
  EXPECT_NE(page.find(R"(<script id="runtime-config" type="application/json">__APP_RUNTIME_CONFIG__</script>)"),
            std::string::npos);
  EXPECT_NE(entry.find(keys.at(2).at("key").get<std::string>()), std::string::npos);
  EXPECT_NE(entry.find(keys.at(3).at("key").get<std::string>()), std::string::npos);
}

TEST(BuiltinFiles, TheHeadlessShellAnswersFetchesOfThem) {
  test_support::Session session(R"({"id":1,"fetch":"builtin://localhost/index.html"})"
                                "\n"
                                R"({"id":2,"fetch":"builtin://localhost/"})"
                                "\n"
                                R"({"id":3,"fetch":"builtin://localhost/favicon.ico"})"
                                "\n");
  session.shell().set_builtin_files(builtin_shell_files());
  session.run();
  const auto page = file_bytes(kPageDir / "index.html");
  for (const int id : {1, 2}) {
    const auto answer = session.answers(id).at(0);
    EXPECT_EQ(answer["status"], 200);
    EXPECT_EQ(answer["headers"]["Content-Type"], "text/html");
    EXPECT_EQ(core::base64_decode(answer["body_base64"].get<std::string>()).value(), page);
  }
  EXPECT_EQ(session.answers(3).at(0)["status"], 404);
}

}  // namespace
}  // namespace tarvelix::shell_page
