#include "platform/large_tables.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

namespace tarvelix::platform {

void* allocate_table(std::size_t size) {
  if (size < kLargePage) return std::malloc(size);
  if (size > std::numeric_limits<std::size_t>::max() - kLargePage) return nullptr;
  const std::size_t whole_pages = (size + kLargePage - 1) / kLargePage * kLargePage;
  void* table = std::aligned_alloc(kLargePage, whole_pages);
  // Only advice: where the kernel has no large pages the table works the same.
  if (table != nullptr) madvise(table, whole_pages, MADV_HUGEPAGE);
  return table;
}

void release_table(void* table) { std::free(table); }

}  // namespace tarvelix::platform
