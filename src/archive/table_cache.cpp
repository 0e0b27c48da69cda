#include "archive/table_cache.h"

#include <algorithm>

#include "platform/large_tables.h"

namespace tarvelix::archive {

TableCache::~TableCache() {
  for (const Table& table : tables_) platform::release_table(table.address);
}

void* TableCache::allocate(std::size_t size) {
  if (size < platform::kLargePage) return platform::allocate_table(size);
  Table* best = nullptr;
  for (Table& table : tables_) {
    if (!table.in_use && table.size >= size && (best == nullptr || table.size < best->size)) best = &table;
  }
  if (best != nullptr) {
    best->in_use = true;
    return best->address;
  }
  std::erase_if(tables_, [size](const Table& table) {
    if (table.in_use || table.size >= size) return false;
    platform::release_table(table.address);
    return true;
  });
  void* address = platform::allocate_table(size);
  if (address != nullptr) tables_.push_back({address, size, true});
  return address;
}

void TableCache::release(void* table) {
  if (table == nullptr) return;
  const auto kept = std::ranges::find(tables_, table, &Table::address);
  if (kept == tables_.end()) {
    platform::release_table(table);
  } else {
    kept->in_use = false;
  }
}

std::size_t TableCache::kept() const {
  std::size_t bytes = 0;
  for (const Table& table : tables_) bytes += table.size;
  return bytes;
}

}  // namespace tarvelix::archive
