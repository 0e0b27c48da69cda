// Requests of the private scheme and of the built-in shell files.

#include <gtest/gtest.h>

#include "core/base64.h"
#include "shell/headless_session.h"

namespace tarvelix::shell {
namespace {

using test_support::Session;

// Goes through string_view, so the terminating null of a literal does not become part of the
// bytes.
Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Builds one complete input line, including its line end, so that calls can be joined with +. The
// address is inserted without escaping and must therefore hold no quotes or backslashes.
std::string fetch_line(int id, const std::string& url) {
  return R"({"id":)" + std::to_string(id) + R"(,"fetch":")" + url + "\"}\n";
}

TEST(Fetch, PrivateSchemeRequestReachesItsHandlerWhole) {
  Session session(R"({"id":1,"fetch":"app0123456789abcdef://localhost/api/x?y=1","method":"POST",)"
                  R"("headers":{"X-One":"1","Content-Type":"text/plain"},"body_base64":"aGk="})"
                  "\n");
  // Takes a copy, because the handler only gets a reference and the checks run after run() has
  // returned.
  std::optional<SchemeRequest> seen;
  session.shell().register_uri_scheme("app0123456789abcdef", [&](const SchemeRequest& request) {
    seen = request;
    return SchemeResponse{.status = 201,
                          .headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                          .body = bytes_of("{}")};
  });
  session.run();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "POST");
  EXPECT_EQ(seen->url, "app0123456789abcdef://localhost/api/x?y=1");
  // A vector of pairs, so the order of the headers in the input line is checked along with their
  // spelling.
  EXPECT_EQ(seen->headers,
            (std::vector<std::pair<std::string, std::string>>{{"X-One", "1"}, {"Content-Type", "text/plain"}}));
  // The handler receives the body already decoded: aGk= in the line is "hi" here.
  EXPECT_EQ(seen->body, bytes_of("hi"));
  // The way back is the reverse: the two body bytes {} are encoded as e30=, and the response
  // headers keep the order in which the handler listed them.
  EXPECT_EQ(
      session.lines().at(3),
      R"({"id":1,"status":201,"headers":{"Content-Type":"application/json","Cache-Control":"no-store"},"body_base64":"e30="})");
}

// The address a navigate line announces for the web interface is the one
// the page fetches by; the handler sees it in the scheme's own form.
TEST(Fetch, ThePagesHttpFormOfAPrivateAddressReachesItsHandler) {
  // Only the first two lines are the http form of the registered scheme; the second shows that
  // upper and lower case do not matter in it. The others each miss by one thing: a longer host, a
  // scheme nobody registered, and https in place of http.
  Session session(fetch_line(1, "http://app0123456789abcdef.localhost/") +
                  fetch_line(2, "HTTP://app0123456789ABCDEF.localhost/api/x?y=1") +
                  fetch_line(3, "http://app0123456789abcdef.localhost.other/") +
                  fetch_line(4, "http://appffff.localhost/") + fetch_line(5, "https://app0123456789abcdef.localhost/"));
  std::vector<std::string> seen;
  session.shell().register_uri_scheme("app0123456789abcdef", [&](const SchemeRequest& request) {
    seen.push_back(request.url);
    return SchemeResponse{.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = bytes_of("page")};
  });
  session.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"app0123456789abcdef://localhost/",
                                            "app0123456789abcdef://localhost/api/x?y=1"}));
  for (int id : {1, 2}) {
    EXPECT_EQ(session.answers(id),
              std::vector<Json>{Json::parse(R"({"id":)" + std::to_string(id) +
                                            R"(,"status":200,"headers":{"Content-Type":"text/html"},)"
                                            R"("body_base64":"cGFnZQ=="})")})
        << id;
  }
  // Each of these still gets an answer, so a page is not left waiting for it.
  for (int id : {3, 4, 5}) EXPECT_EQ(session.answers(id).at(0)["status"], 404) << id;
}

TEST(Fetch, BuiltinFilesAreServedByPath) {
  Session session(fetch_line(1, "builtin://localhost/") + fetch_line(2, "builtin://localhost/assets/app.js?v=2#top") +
                  fetch_line(3, "builtin://localhost") + fetch_line(4, "builtin://localhost/missing.css"));
  std::vector<std::string> asked;
  // The callback is given a bare path: no scheme, host, leading slash, query or fragment. An empty
  // path is turned into index.html before the call, whether or not the address ends in a slash.
  session.shell().set_builtin_files([&](std::string_view path) -> std::optional<SchemeResponse> {
    asked.emplace_back(path);
    // An empty optional stands for "no such file" and becomes status 404 in the answer.
    if (path == "missing.css") return std::nullopt;
    // Sends the path back as the body, so the answer itself shows which file was asked for.
    return SchemeResponse{.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = bytes_of(path)};
  });
  session.run();
  // The headless window loads nothing itself: only the fetch lines ask.
  EXPECT_EQ(asked, (std::vector<std::string>{"index.html", "assets/app.js", "index.html", "missing.css"}));
  EXPECT_EQ(session.answers(2).at(0)["body_base64"], core::base64_encode(bytes_of("assets/app.js")));
  EXPECT_EQ(session.answers(4).at(0)["status"], 404);
}

TEST(Fetch, AnythingElseIsNotFound) {
  // Four ways to miss: a scheme without a handler, the built-in scheme with a wrong host, no
  // scheme at all, and a correct built-in address while no files are set.
  Session session(fetch_line(1, "appffff://localhost/index.html") +
                  fetch_line(2, "builtin://localhost.other/index.html") + fetch_line(3, "index.html") +
                  fetch_line(4, "builtin://localhost/index.html"));
  // With one scheme registered, the first line tests a name that does not match, not just an empty
  // table.
  session.shell().register_uri_scheme("appaaaa", [](const SchemeRequest&) { return SchemeResponse{}; });
  session.run();  // no built-in files configured either
  for (int id = 1; id <= 4; ++id) {
    // The full answer is compared: a miss has empty headers and an empty body, and keeps both
    // keys.
    EXPECT_EQ(session.answers(id), std::vector<Json>{Json::parse(R"({"id":)" + std::to_string(id) +
                                                                 R"(,"status":404,"headers":{},"body_base64":""})")})
        << id;
  }
}

}  // namespace
}  // namespace tarvelix::shell
