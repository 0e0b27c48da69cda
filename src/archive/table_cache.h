#pragma once
// The large tables one coder's liblzma frees, kept for its next stream. A stream
// whose dictionary differs from the last one's makes liblzma free its match
// finder's tables and ask for new ones; memory new to the process costs the
// kernel's zeroing and a fault a page, about as much again as liblzma's own
// clearing of its hash. A kept table at least as large as asked for is
// given again, the smallest such; where none is, the kept ones smaller than
// the request are let go, so that streams of small and large dictionaries
// in turn do not pile up tables. Smaller memory is asked for and freed as
// it comes.

#include <cstddef>
#include <vector>

namespace tarvelix::archive {

class TableCache {
 public:
  TableCache() = default;
  TableCache(const TableCache&) = delete;
  TableCache& operator=(const TableCache&) = delete;
  ~TableCache();

  // Null when there is no memory for it.
  void* allocate(std::size_t size);
  // Takes what allocate gave, or null.
  void release(void* table);
  // The bytes of the tables kept, in use or not.
  std::size_t kept() const;

 private:
  struct Table {
    void* address;
    std::size_t size;
    bool in_use;
  };
  std::vector<Table> tables_;
};

}  // namespace tarvelix::archive
