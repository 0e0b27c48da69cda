/*
 * Answers known-folder queries with paths fixed at construction, so code under test lands in
 * folders the test picked.
 */
#include <utility>

#include "platform/known_folders.h"
#include "platform/testing/fixed_known_folders.h"

namespace tarvelix::platform {
namespace {

class FixedKnownFolders final : public KnownFolders {
 public:
  FixedKnownFolders(std::filesystem::path local_app_data, std::filesystem::path temp,
                    std::optional<std::filesystem::path> runtime)
      : local_app_data_(std::move(local_app_data)), temp_(std::move(temp)), runtime_(std::move(runtime)) {}

  // Always succeeds, as temp() does: the path comes back as given, without a look at the disk, so
  // whoever picks it must create the folder, as make_test_platform() does.
  std::expected<std::filesystem::path, std::string> local_app_data() const override { return local_app_data_; }
  std::expected<std::filesystem::path, std::string> temp() const override { return temp_; }
  std::expected<std::filesystem::path, std::string> runtime_folder() const override {
    // An absent optional becomes an error here, while an empty path that is present would be
    // returned as a success.
    if (!runtime_) return std::unexpected(std::string("the runtime folder is unknown"));
    return *runtime_;
  }

 private:
  // The members never change after construction, so reads from several threads need no lock.
  const std::filesystem::path local_app_data_;
  const std::filesystem::path temp_;
  const std::optional<std::filesystem::path> runtime_;
};

}  // namespace

std::shared_ptr<KnownFolders> make_fixed_known_folders(std::filesystem::path local_app_data, std::filesystem::path temp,
                                                       std::optional<std::filesystem::path> runtime) {
  return std::make_shared<FixedKnownFolders>(std::move(local_app_data), std::move(temp), std::move(runtime));
}

}  // namespace tarvelix::platform
