// Who published a driver: CompanyName from real PE images (made by the
// MinGW resource compiler and linker), the Provider of INF files, the
// publisher comparison, and where a driver service's image path points.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "native_system/driver_image_path.h"
#include "native_system/driver_publishers.h"
#include "platform/standin/memory_file_system.h"
#include "platform/testing/failing_file_system.h"
#include "support/pe_image.h"
#include "support/skip_or_fail.h"
#include "support/temp_folder.h"

namespace tarvelix::native_system {
namespace {

using test_support::build_pe_image;
using test_support::company_name_script;

// Leaves its BEGIN open: each script adds its blocks and then closes it with a final END.
constexpr std::string_view version_header = "1 VERSIONINFO\nBEGIN\n";
// Names language 0x409 and code page 1200, which is 0x04b0, and so points to the string table
// "040904b0". A table under another key is not the one named here.
constexpr std::string_view translation_block =
    "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n  END\n";

// Wraps the value lines in a string table with the given key. The values must bring their own line
// ends, because END follows directly.
std::string string_table(std::string_view table, std::string_view values) {
  return "  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"" + std::string(table) + "\"\n    BEGIN\n" +
         std::string(values) + "    END\n  END\n";
}

// Shares one set of built images among the tests, as each image needs a run of the resource
// compiler and linker. The tests only read the files, so their order does not matter.
class DriverFilePublisher : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_support::TempFolder folder;
    // Each script changes one thing: the language, the length of the name, or which part of the
    // version resource is absent. In other_table.sys the company name is stored under "040704e4"
    // while the translation still points to "040904b0".
    const std::map<std::string, std::string> scripts = {
        {"acme.sys", company_name_script("  Acme Drivers Ltd.  ")},
        {"german.sys", company_name_script("Muster GmbH", 0x0407, 1252)},
        {"longest.sys", company_name_script(std::string(1023, 'x'))},
        {"too_long.sys", company_name_script(std::string(1024, 'x'))},
        {"no_version.sys", "1 RCDATA { \"data\" }\n"},
        {"no_company.sys", std::string(version_header) +
                               string_table("040904b0", "      VALUE \"FileDescription\", \"Driver\"\n") +
                               std::string(translation_block) + "END\n"},
        {"other_table.sys", std::string(version_header) +
                                string_table("040704e4", "      VALUE \"CompanyName\", \"Acme\"\n") +
                                std::string(translation_block) + "END\n"},
        {"no_translation.sys",
         std::string(version_header) + string_table("040904b0", "      VALUE \"CompanyName\", \"Acme\"\n") + "END\n"},
    };
    // The images are real, but they are kept in memory so that they can be read under Windows
    // paths on any build machine.
    files_ = std::make_shared<platform::standin::MemoryFileSystem>();
    (void)files_->create_folder("C:\\Drivers");
    for (const auto& [name, script] : scripts) {
      auto image = build_pe_image(folder.path() / name, script);
      if (!image) {
        // Only notes the first failure and stops. SetUp then reports it for each test, so no test
        // works on the half-filled folder.
        missing_ = image.error();
        return;
      }
      (void)files_->write_file("C:\\Drivers\\" + name, *image);
    }
    (void)files_->write_file("C:\\Drivers\\text.sys", "not an image");
  }
  // Static members live until the program ends, so the images are released here once the last test
  // is done.
  static void TearDownTestSuite() { files_.reset(); }
  // Runs before each test body, so a failed build shows its own error instead of a row of wrong
  // publishers.
  void SetUp() override {
    if (!missing_.empty()) TARVELIX_SKIP_OR_FAIL(missing_);
  }

  static inline std::shared_ptr<platform::standin::MemoryFileSystem> files_;
  static inline std::string missing_;
};

TEST_F(DriverFilePublisher, CompanyNameOrTheTextOfWhatIsMissing) {
  // The spaces around the Acme name are kept, as trimming belongs to publisher_matches. A name of
  // 1023 characters is read whole, while 1024 counts as missing. no_translation.sys fails although
  // it holds a CompanyName, because without a translation no table is chosen. gone.sys is never
  // written, which gives the read failure.
  const std::map<std::string, std::expected<std::string, std::string>> cases = {
      {"acme.sys", "  Acme Drivers Ltd.  "},
      {"german.sys", "Muster GmbH"},
      {"longest.sys", std::string(1023, 'x')},
      {"too_long.sys", std::unexpected("driver publisher is missing: C:\\Drivers\\too_long.sys")},
      {"no_version.sys", std::unexpected("cannot identify driver publisher: C:\\Drivers\\no_version.sys")},
      {"text.sys", std::unexpected("cannot identify driver publisher: C:\\Drivers\\text.sys")},
      {"no_company.sys", std::unexpected("driver publisher is missing: C:\\Drivers\\no_company.sys")},
      {"other_table.sys", std::unexpected("driver publisher is missing: C:\\Drivers\\other_table.sys")},
      {"no_translation.sys", std::unexpected("driver translation is missing: C:\\Drivers\\no_translation.sys")},
      {"gone.sys", std::unexpected("read driver publisher failed: The system cannot find the file specified. "
                                   "(0x80070002)")},
  };
  for (const auto& [name, expected] : cases) {
    // Two std::expected values are equal only when both hold a value or both hold an error, so an
    // error text returned as a publisher would not pass.
    EXPECT_EQ(read_file_company_name(*files_, "C:\\Drivers\\" + name), expected) << name;
  }
}

TEST_F(DriverFilePublisher, AFileThatCannotBeReadIsAReadFailure) {
  platform::FailingFileSystem failing(files_);
  // The file exists and is readable in the shared file system, so the error can only come from the
  // wrapper. The wrapper is local to this test and leaves files_ unchanged for the others.
  failing.fail(platform::FileCall::read_file, 1, platform::windows_errors::access_denied);
  EXPECT_EQ(read_file_company_name(failing, "C:\\Drivers\\acme.sys"),
            std::unexpected(std::string("read driver publisher failed: Access is denied. (0x80070005)")));
}

// Needs no built images, so it stands outside the fixture and also runs where the resource
// compiler is absent.
TEST(DriverPackageProvider, ProviderOrTheTextOfWhatFailed) {
  platform::standin::MemoryFileSystem files;
  ASSERT_TRUE(files.create_folder("C:\\INF"));
  const std::string version = "[Version]\r\nSignature=\"$Windows NT$\"\r\n";
  // oem2.inf has a [Version] section without a Provider line and so fails on reading. oem3.inf has
  // the line but no [Version] section and already fails on opening, with the same kind of text as
  // the absent oem9.inf.
  const std::map<std::string, std::string> infs = {
      {"oem1.inf", version + "Provider=%Mfg%\r\n[Strings]\r\nMfg=\"Acme Drivers\"\r\n"},
      {"oem2.inf", version + "Class=System\r\n"},
      {"oem3.inf", "[Manufacturer]\r\nProvider=Acme\r\n"},
      {"oem4.inf", version + "Provider=" + std::string(4095, 'p') + "\r\n"},
      {"oem5.inf", version + "Provider=" + std::string(4096, 'p') + "\r\n"},
  };
  for (const auto& [name, text] : infs) ASSERT_TRUE(files.write_file("C:\\INF\\" + name, text));
  // The longest provider is 4095 characters. One more is reported as an error of its own, unlike
  // an overlong CompanyName, which reads as missing.
  const std::map<std::string, std::expected<std::string, std::string>> cases = {
      {"oem1.inf", "Acme Drivers"},
      {"oem2.inf", std::unexpected("read INF provider failed: The required line was not found in the INF. "
                                   "(0xE0000102)")},
      {"oem3.inf", std::unexpected("open driver INF failed: C:\\INF\\oem3.inf")},
      {"oem4.inf", std::string(4095, 'p')},
      {"oem5.inf", std::unexpected("read INF provider failed: The data area passed to a system call is too "
                                   "small. (0x8007007A)")},
      {"oem9.inf", std::unexpected("open driver INF failed: C:\\INF\\oem9.inf")},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(read_inf_provider(files, "C:\\INF\\" + name), expected) << name;
  }
}

TEST(PublisherMatches, TrimmedAndAsciiCaseFolded) {
  // The first entry has outer spaces itself, so the list has to be trimmed as well as the text
  // that is compared with it.
  const std::vector<std::string> publishers = {" Acme Drivers Ltd. ", "Müller GmbH"};
  // Trimming also removes a no-break space, but spaces inside the name count: two between "Acme"
  // and "Drivers" do not match one. "müller gmbh" matches because only M, G and H differ in case;
  // in "MÜLLER GMBH" the Ü stays as it is and differs from ü.
  for (const auto& [text, matches] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"Acme Drivers Ltd.", true},
           {"\tACME DRIVERS LTD.\r\n", true},
           {"acme drivers ltd.\u00A0", true},
           {"Acme Drivers", false},
           {"Acme  Drivers Ltd.", false},
           {"MÜLLER GMBH", false},  // only A-Z fold
           {"müller gmbh", true},
           {"", false},
       }) {
    EXPECT_EQ(publisher_matches(text, publishers), matches) << text;
  }
}

TEST(DriverImagePath, FormsThatNameTheDriversFolder) {
  const std::string driver = "c:\\windows\\system32\\drivers\\acme.sys";
  // Results are in lower case with backslashes. A relative path is completed only when it starts
  // with System32, so "drivers\acme.sys" stays relative. The last four rows do not lead to the
  // drivers folder and show what a caller gets to reject, including a variable that is left
  // unexpanded.
  for (const auto& [image_path, resolved] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"\\SystemRoot\\System32\\drivers\\acme.sys", driver},
           {"\\SYSTEMROOT\\system32\\DRIVERS\\ACME.SYS", driver},
           {"System32\\drivers\\acme.sys", driver},
           {"system32/drivers/acme.sys", driver},
           {"\\??\\C:\\Windows\\System32\\drivers\\acme.sys", driver},
           {"C:\\WINDOWS\\System32\\drivers\\acme.sys", driver},
           {"%SystemRoot%\\System32\\drivers\\acme.sys", "%systemroot%\\system32\\drivers\\acme.sys"},
           {"\\SystemRoot\\acme.sys", "c:\\windows\\acme.sys"},
           {"drivers\\acme.sys", "drivers\\acme.sys"},
           {"C:\\Other\\acme.sys", "c:\\other\\acme.sys"},
       }) {
    EXPECT_EQ(resolve_driver_image_path(image_path, "c:\\windows"), resolved) << image_path;
  }
}

}  // namespace
}  // namespace tarvelix::native_system
