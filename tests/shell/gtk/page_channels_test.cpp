/*
 * Checks how channel numbers chosen by pages become numbers of the host's own, and when a send on
 * such a channel must fail. Arguments first pass through adopt_arguments(), which rewrites the
 * page's numbers in place; from_argument() then turns a rewritten argument into a Channel. What is
 * sent goes to the callback given to PageChannels, which records it here as text, so no window is
 * needed.
 */
#include "shell/gtk/page_channels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace tarvelix::shell::gtk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The callback holds this, so a Delivered must not be copied or moved. A message "a" on channel 1
// of page 1 in "main" is recorded as main/1/1 "a".
struct Delivered {
  std::vector<std::string> seen;
  PageChannels channels{[this](const PageKey& page, std::uint64_t channel, const Json& message) {
    seen.push_back(page.window + "/" + std::to_string(page.page) + "/" + std::to_string(channel) + " " +
                   message.dump());
  }};

  // Takes both steps a real call takes: the page's number is replaced in args, then looked up.
  // value() throws if the lookup fails, which fails the test.
  std::shared_ptr<Channel> adopt(const PageKey& page, std::uint64_t page_channel) {
    Json args{{"onProgress", {{"__channel__", page_channel}}}};
    channels.adopt_arguments(page, args);
    return channels.from_argument(args.at("onProgress")).value();
  }
};

TEST(PageChannelsTest, PageNumbersBecomeHostNumbersPerPage) {
  Delivered delivered;
  const PageKey first{"main", 1};
  const PageKey reloaded{"main", 2};
  Json args = Json::parse(R"({"a":[{"__channel__":1}],"b":{"__channel__":1},"c":{"__channel__":1,"x":2}})");
  delivered.channels.adopt_arguments(first, args);
  // The same page channel keeps one host number; lookalikes are left alone.
  EXPECT_EQ(args.at("a").at(0), args.at("b"));
  EXPECT_EQ(args.at("c"), Json::parse(R"({"__channel__":1,"x":2})"));

  auto on_first = delivered.adopt(first, 1);
  auto on_reloaded = delivered.adopt(reloaded, 1);
  // Each page counts its channels from its own start, so channel 1 before and after a reload must
  // not be mixed up.
  EXPECT_NE(on_first->id(), on_reloaded->id());
  ASSERT_TRUE(on_first->send(Json("a")).has_value());
  ASSERT_TRUE(on_reloaded->send(Json("b")).has_value());
  EXPECT_THAT(delivered.seen, ElementsAre("main/1/1 \"a\"", "main/2/1 \"b\""));
}

TEST(PageChannelsTest, SendsFailOnceThePageClosedTheChannelOrWasLeft) {
  Delivered delivered;
  const PageKey page{"main", 1};
  auto closed_by_page = delivered.adopt(page, 1);
  auto left_with_page = delivered.adopt(page, 2);
  auto other_window = delivered.adopt({"status", 1}, 1);

  // close() takes the page's number for the channel, not the host's.
  delivered.channels.close(page, 1);
  EXPECT_THAT(closed_by_page->send(Json(1)).error(), HasSubstr("is closed"));
  ASSERT_TRUE(left_with_page->send(Json(2)).has_value());

  delivered.channels.close_page(page);
  EXPECT_THAT(left_with_page->send(Json(3)).error(), HasSubstr("is closed"));
  EXPECT_TRUE(other_window->send(Json(4)).has_value());
  // Messages 1 and 3 are missing: a failed send delivers nothing.
  EXPECT_THAT(delivered.seen, ElementsAre("main/1/2 2", "status/1/1 4"));
}

TEST(PageChannelsTest, OnlyChannelArgumentsOfPagesAreChannels) {
  Delivered delivered;
  for (const char* text : {R"({"__channel__":-1})", R"({"__channel__":"1"})", R"([1])", R"({"__channel__":1,"y":0})"}) {
    EXPECT_THAT(delivered.channels.from_argument(Json::parse(text)).error(), HasSubstr("invalid channel argument"))
        << text;
  }
  // A number no page handed over names no channel.
  EXPECT_THAT(delivered.channels.from_argument(Json{{"__channel__", 99u}}).error(), HasSubstr("is closed"));
}

}  // namespace
}  // namespace tarvelix::shell::gtk
