#pragma once
// The inputs of the archive benchmarks: a 50 MB tree, one 200 MB text-like
// file and 20,000 small files in one folder, the same in every run.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/files.h"

namespace tarvelix::bench {

inline const char* const kWords[] = {"service ", "adapter ", "driver ", "route ",
                                     "status ",  "device ",  "\r\n",    "0x1F "};

// 120 text-like files of 300 KB and 28 random ones of 500 KB, in 12 folders.
inline void make_tree(const std::filesystem::path& root) {
  std::mt19937 random(42);
  for (int i = 0; i < 148; ++i) {
    std::string content;
    if (i < 120) {
      while (content.size() < 300'000) content += kWords[random() % 8];
    } else {
      content.resize(500'000);
      for (auto& byte : content) byte = static_cast<char>(random() & 0xFF);
    }
    test_support::write_file(root / ("folder" + std::to_string(i % 12)) / ("file" + std::to_string(i) + ".dat"),
                             content);
  }
}

// 200 MB of the same words, written in pieces so that it is never held whole.
inline void make_large_file(const std::filesystem::path& path) {
  std::mt19937 random(43);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < 200'000'000;) {
    std::string piece;
    while (piece.size() < 1'000'000) piece += kWords[random() % 8];
    out << piece;
    written += piece.size();
  }
}

// 20,000 text-like files of 1 to 4 KB in one folder.
inline void make_many(const std::filesystem::path& folder) {
  std::mt19937 random(44);
  for (int i = 0; i < 20'000; ++i) {
    std::string content;
    const std::size_t size = 1000 + random() % 3000;
    while (content.size() < size) content += kWords[random() % 8];
    test_support::write_file(folder / ("item" + std::to_string(i) + ".txt"), content);
  }
}

}  // namespace tarvelix::bench
