#pragma once
// Real Windows images for tests of version resources: a resource script
// compiled by the MinGW resource compiler (x86_64-w64-mingw32-windres, with
// the host's cpp as its preprocessor) and linked into a PE32+ image by the
// MinGW linker, from binutils-mingw-w64-x86-64.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvelix::test_support {

// The image's bytes, linked in `work` (a folder of the test's own); the
// error names the tool that is missing or failed, with its output. An
// empty script links an image without resources.
std::expected<std::string, std::string> build_pe_image(const std::filesystem::path& work, std::string_view rc_script);

// A script with one VERSIONINFO resource: a translation (language, code
// page) and a string table for the same pair holding CompanyName.
std::string company_name_script(std::string_view company_name, unsigned language = 0x0409, unsigned code_page = 1200);

}  // namespace tarvelix::test_support
