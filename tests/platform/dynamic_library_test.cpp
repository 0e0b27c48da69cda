/*
 * Opens the test library through the Linux DynamicLibraries and looks up symbols in it, covering a
 * call that works and the errors for bad names and bad paths. Both open and symbol return either a
 * value or an error text, so each result is checked before it is dereferenced.
 */
#include "platform/dynamic_library.h"
#include "platform/linux/linux_dynamic_libraries.h"

#include <gtest/gtest.h>

#include <gmock/gmock.h>
#include "support/build_paths.h"

namespace tarvelix::platform {
namespace {

using ::testing::HasSubstr;

class DynamicLibraryTest : public ::testing::Test {
 protected:
  const std::shared_ptr<DynamicLibraries> libraries_ = make_linux_dynamic_libraries();
};

TEST_F(DynamicLibraryTest, ResolvesAFunctionOfALoadedLibrary) {
  const auto library = libraries_->open(test_support::build_paths::test_library);
  ASSERT_TRUE(library) << library.error();
  const auto answer = (*library)->symbol("tarvelix_test_answer");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(reinterpret_cast<int (*)()>(*answer)(), 42);
}

TEST_F(DynamicLibraryTest, MissingSymbolIsAnErrorWithTheLoadersText) {
  const auto library = libraries_->open(test_support::build_paths::test_library);
  ASSERT_TRUE(library) << library.error();
  const auto missing = (*library)->symbol("tarvelix_no_such_export");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("tarvelix_no_such_export"));
  // The 22 bytes are the 20 of the real name, a null and an x. Cut at the null, the name would be
  // found, so it has to be refused whole.
  EXPECT_FALSE((*library)->symbol(std::string("tarvelix_test_answer\0x", 22)));
}

TEST_F(DynamicLibraryTest, OpensOnlyAnAbsolutePathThatIsALibrary) {
  const std::filesystem::path library(test_support::build_paths::test_library);
  const auto relative = libraries_->open(library.filename());
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "not an absolute path: " + library.filename().string());

  // This path is absolute, so it gets past the path check and fails at the loading.
  const auto missing = libraries_->open(library.parent_path() / "libmissing.so");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("libmissing.so"));
  EXPECT_THAT(missing.error(), HasSubstr("No such file"));
}

}  // namespace
}  // namespace tarvelix::platform
