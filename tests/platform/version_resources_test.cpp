// Version resources of real PE images made by the MinGW resource compiler
// and linker: the translation and CompanyName as VerQueryValueW gives them,
// images without a version resource, and damaged images.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/windows/version_resources.h"
#include "support/pe_image.h"
#include "support/skip_or_fail.h"
#include "test_support.h"

namespace tarvelix::platform {
namespace {

using test_support::build_pe_image;
using test_support::company_name_script;
using test_support::TempFolder;

std::string utf16le(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

class VersionResources : public testing::Test {
 protected:
  // Built once: each image is two tool runs.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempFolder>();
    const std::map<std::string, std::string> scripts = {
        {"acme", company_name_script("Acme Drivers Ltd.")},
        {"german", company_name_script("Muster \"Treiber\" GmbH", 0x0407, 1252)},
        {"no_resources", ""},
        {"data_only", "1 RCDATA { \"just data\" }\n"},
    };
    for (const auto& [name, script] : scripts) {
      auto image = build_pe_image(folder_->path() / name, script);
      if (!image) {
        missing_ = image.error();
        return;
      }
      images_[name] = *std::move(image);
    }
  }
  static void TearDownTestSuite() {
    images_.clear();
    folder_.reset();
  }
  void SetUp() override {
    if (!missing_.empty()) TARVELIX_SKIP_OR_FAIL(missing_);
  }

  static const std::string& image(const std::string& name) { return images_.at(name); }

  static inline std::unique_ptr<TempFolder> folder_;
  static inline std::map<std::string, std::string> images_;
  static inline std::string missing_;
};

TEST_F(VersionResources, TranslationAndCompanyNameAsVerQueryValueGivesThem) {
  struct Case {
    std::string image;
    std::string translation;  // bytes of the first translation
    std::string string_table;
    std::u16string company;
  };
  for (const auto& c : {
           Case{"acme", std::string("\x09\x04\xB0\x04", 4), "040904b0", u"Acme Drivers Ltd."},
           Case{"german", std::string("\x07\x04\xE4\x04", 4), "040704e4", u"Muster \"Treiber\" GmbH"},
       }) {
    SCOPED_TRACE(c.image);
    auto info = VersionInfo::from_image(image(c.image));
    ASSERT_TRUE(info);
    const auto translation = info->query("\\VarFileInfo\\Translation");
    ASSERT_TRUE(translation);
    EXPECT_FALSE(translation->is_text);
    EXPECT_EQ(translation->bytes, c.translation);
    EXPECT_EQ(translation->length, 4);

    const auto company = info->query("\\StringFileInfo\\" + c.string_table + "\\CompanyName");
    ASSERT_TRUE(company);
    EXPECT_TRUE(company->is_text);
    // The length counts the closing NUL, which the compiler stores.
    EXPECT_EQ(company->length, c.company.size() + 1);
    EXPECT_EQ(company->bytes, utf16le(c.company) + std::string(2, '\0'));
  }
}

TEST_F(VersionResources, KeysMatchWithoutRegardToCaseAndMissingPathsAreNone) {
  auto info = VersionInfo::from_image(image("acme"));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->query("\\stringfileinfo\\040904B0\\COMPANYNAME"));
  EXPECT_TRUE(info->query("\\StringFileInfo\\040904b0\\FileDescription"));
  EXPECT_FALSE(info->query("\\StringFileInfo\\040904b0\\ProductName"));
  EXPECT_FALSE(info->query("\\StringFileInfo\\040704e4\\CompanyName"));
  EXPECT_FALSE(info->query("\\VarFileInfo\\Translation\\More"));
  // The root's value is the fixed file information with its signature.
  const auto root = info->query("\\");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->length, 52);
  EXPECT_EQ(root->bytes.substr(0, 4), std::string("\xBD\x04\xEF\xFE", 4));
}

TEST_F(VersionResources, ImagesWithoutAVersionResourceAnswerWhatTheSizeCallSets) {
  EXPECT_EQ(VersionInfo::from_image(image("no_resources")).error(), windows_errors::resource_data_not_found);
  EXPECT_EQ(VersionInfo::from_image(image("data_only")).error(), windows_errors::resource_type_not_found);
  EXPECT_EQ(VersionInfo::from_image("plain text, not an image").error(), windows_errors::bad_exe_format);
  EXPECT_EQ(VersionInfo::from_image("").error(), windows_errors::bad_exe_format);
}

TEST_F(VersionResources, DamagedImagesFailOrAnswerWithoutReadingPastTheirBytes) {
  const std::string& whole = image("acme");
  // Every cut of the image, and every byte of its headers and resources
  // turned to 0xFF: the reader must stay inside the bytes it was given.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    auto info = VersionInfo::from_image(std::string_view(whole).substr(0, size));
    if (info) info->query("\\StringFileInfo\\040904b0\\CompanyName");
  }
  for (std::size_t at = 0; at < whole.size(); ++at) {
    std::string damaged = whole;
    damaged[at] = '\xFF';
    auto info = VersionInfo::from_image(damaged);
    if (info) info->query("\\StringFileInfo\\040904b0\\CompanyName");
  }
}

}  // namespace
}  // namespace tarvelix::platform
