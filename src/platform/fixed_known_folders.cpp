/*
 * Answers both folder queries with paths the caller chose, handed over once through the factory,
 * so neither query asks the system or returns an error.
 */
#include <utility>

#include "platform/known_folders.h"

namespace tarvelix::platform {
namespace {

class FixedKnownFolders final : public KnownFolders {
 public:
  FixedKnownFolders(std::filesystem::path local_app_data, std::filesystem::path temp)
      : local_app_data_(std::move(local_app_data)), temp_(std::move(temp)) {}

  std::expected<std::filesystem::path, std::string> local_app_data() const override {
    return local_app_data_;
  }
  std::expected<std::filesystem::path, std::string> temp() const override { return temp_; }

 private:
  // Both paths are kept as given, with no check that they exist, and const keeps each answer the
  // same for the object's whole life.
  const std::filesystem::path local_app_data_;
  const std::filesystem::path temp_;
};

}  // namespace

std::shared_ptr<KnownFolders> make_fixed_known_folders(std::filesystem::path local_app_data,
                                                       std::filesystem::path temp) {
  return std::make_shared<FixedKnownFolders>(std::move(local_app_data), std::move(temp));
}

}  // namespace tarvelix::platform
