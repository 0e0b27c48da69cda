#pragma once
// Memory for a large table read at random, as a match finder reads its
// hash and tree: from a size of one large page on, it is asked for in the
// processor's large pages (transparent huge pages on Linux, MEM_LARGE_PAGES
// on Windows), so that most reads no longer miss the cache of page
// addresses. The system may give small pages all the same.

#include <cstddef>

namespace tarvelix::platform {

inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Null when there is no memory for it.
void* allocate_table(std::size_t size);
// Takes what allocate_table gave, or null.
void release_table(void* table);

}  // namespace tarvelix::platform
