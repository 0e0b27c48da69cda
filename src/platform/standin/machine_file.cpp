#include "platform/standin/machine_file.h"

#include <utility>

#include "platform/atomic_file.h"

namespace tarvelix::platform::standin {

MachineFile::MachineFile(std::filesystem::path path, core::Json document)
    : path_(std::move(path)), document_(std::move(document)) {}

std::expected<std::shared_ptr<MachineFile>, std::string> MachineFile::open(
    std::filesystem::path path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  auto document = core::read_json(*text);
  if (!document) return std::unexpected("machine file " + path.string() + " is not JSON: " + document.error().message);
  if (!document->is_object()) return std::unexpected("machine file " + path.string() + " is not a JSON object");
  return std::shared_ptr<MachineFile>(new MachineFile(std::move(path), *std::move(document)));
}

core::Json MachineFile::section(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = document_.find(name);
  return found == document_.end() ? core::Json() : *found;
}

std::expected<void, std::string> MachineFile::store_section(std::string_view name,
                                                            core::Json content) {
  std::lock_guard lock(mutex_);
  core::Json updated = document_;
  updated[std::string(name)] = std::move(content);
  // Replacing bad UTF-8 keeps the write from throwing; names are checked as
  // UTF-8 before they get here.
  const std::string text = updated.dump(2, ' ', false, core::Json::error_handler_t::replace) + "\n";
  if (auto written = write_file_atomically(path_, text); !written) return written;
  document_ = std::move(updated);
  return {};
}

}  // namespace tarvelix::platform::standin
