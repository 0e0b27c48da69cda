// The tables a coder's liblzma frees between streams, kept for the next.

#include "archive/table_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/large_tables.h"

namespace tarvelix::archive {
namespace {

constexpr std::size_t kPage = platform::kLargePage;

TEST(TableCache, AFreedTableIsGivenAgainToTheSmallestRequestItHolds) {
  TableCache cache;
  void* small = cache.allocate(2 * kPage);
  void* large = cache.allocate(8 * kPage);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  cache.release(small);
  cache.release(large);
  const struct Case {
    std::size_t size;
    void* expected;
  } cases[] = {{2 * kPage, small}, {kPage, small}, {3 * kPage, large}, {8 * kPage, large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    void* table = cache.allocate(c.size);
    EXPECT_EQ(table, c.expected);
    cache.release(table);
  }
  EXPECT_EQ(cache.kept(), 10 * kPage);
}

TEST(TableCache, ATableInUseIsNotGivenTwice) {
  TableCache cache;
  void* first = cache.allocate(4 * kPage);
  cache.release(first);
  void* again = cache.allocate(4 * kPage);
  void* second = cache.allocate(4 * kPage);
  EXPECT_EQ(again, first);
  EXPECT_NE(second, first);
  cache.release(again);
  cache.release(second);
}

TEST(TableCache, SmallMemoryIsNotKept) {
  TableCache cache;
  void* small = cache.allocate(kPage - 1);
  ASSERT_NE(small, nullptr);
  cache.release(small);
  cache.release(nullptr);
  EXPECT_EQ(cache.kept(), 0u);
}

// liblzma frees a stream's buffer, hash and tree and asks for the next
// stream's in the same order. Streams of ever larger dictionaries keep only
// the last one's set, and a smaller stream between large ones takes from it.
TEST(TableCache, GrowingAndAlternatingDictionariesKeepOneStreamsSet) {
  TableCache cache;
  const auto stream = [&cache](std::size_t scale) {
    std::vector<void*> tables;
    for (const std::size_t pages : {1, 2, 4}) tables.push_back(cache.allocate(pages * scale * kPage));
    for (void* table : tables) {
      ASSERT_NE(table, nullptr);
      cache.release(table);
    }
  };
  for (const std::size_t scale : {1, 2, 4, 8}) {
    SCOPED_TRACE(scale);
    stream(scale);
    EXPECT_EQ(cache.kept(), 7 * scale * kPage);
  }
  for (const std::size_t scale : {1, 8, 2, 8}) stream(scale);
  EXPECT_EQ(cache.kept(), 7 * 8 * kPage);
}

}  // namespace
}  // namespace tarvelix::archive
