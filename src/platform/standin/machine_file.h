#pragma once
// The JSON machine file that the running host's stand-ins keep their model
// in, one top-level section per stand-in ("registry", ...). Every stored
// section is written to disk at once, atomically, so changes persist.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tarvelix::platform::standin {

class MachineFile {
 public:
  // Fails with a text naming the file and the reason when it cannot be read,
  // is not JSON (or nests too deep) or is not an object; the file is left
  // as it is.
  static std::expected<std::shared_ptr<MachineFile>, std::string> open(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // Null when the file has no such section.
  core::Json section(std::string_view name) const;

  // On failure the file and this object keep the previous content.
  std::expected<void, std::string> store_section(std::string_view name, core::Json content);

 private:
  MachineFile(std::filesystem::path path, core::Json document);

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  core::Json document_;
};

}  // namespace tarvelix::platform::standin
