#pragma once
// The archive tests' base: a test platform in a folder of its own, its
// drive C: on disk for 7z (p7zip) to make archives in.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "platform/testing/test_platform.h"
#include "support/seven_zip_tool.h"
#include "support/skip_or_fail.h"
#include "support/temp_folder.h"

namespace tarvelix::archive {

class SevenZipFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::seven_zip_installed()) TARVELIX_SKIP_OR_FAIL("the 7z program (p7zip-full) is not installed");
    auto made = platform::make_test_platform(folder.path());
    ASSERT_TRUE(made) << made.error();
    platform = std::make_shared<platform::Platform>(std::move(*made));
  }

  std::filesystem::path drive() const { return folder.path() / "windows-drives" / "C"; }

  test_support::TempFolder folder;
  std::shared_ptr<platform::Platform> platform;
};

}  // namespace tarvelix::archive
