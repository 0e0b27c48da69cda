/*
 * Reads a publisher text from a driver file or an INF and compares such a text with a list. For a
 * driver file, the first translation pair of the version resource selects the string table that is
 * asked for the company name. A step that finds nothing ends the read with an error text.
 */
#include "native_system/driver_publishers.h"

#include <algorithm>
#include <cstdio>

#include "core/ascii.h"
#include "core/unicode_space.h"
#include "platform/windows/inf_file.h"
#include "platform/windows/utf16.h"
#include "platform/windows/version_resources.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::native_system {
namespace {

// What the Windows calls allow: a CompanyName of at most 1024 characters,
// a field buffer of 4096 UTF-16 units with its closing NUL.
constexpr std::size_t company_name_limit = 1024;
constexpr std::size_t field_buffer_units = 4096;

// The mask keeps the value to four digits, which with the closing NUL fill the five characters;
// 0x409 gives "0409".
std::string hex4(unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

// Joins byte pairs, low byte first: 09 04 gives 0x0409. It stops at `count` units or at the last
// full pair, so the result can be shorter than asked and an odd last byte is dropped.
std::u16string units_of(std::string_view bytes, std::size_t count) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size() && units.size() < count; i += 2) {
    units.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return units;
}

}  // namespace

std::expected<std::string, std::string> read_file_company_name(const platform::FileSystem& files,
                                                               std::string_view path) {
  const auto bytes = files.read_file(path);
  if (!bytes) {
    return std::unexpected("read driver publisher failed: " + platform::win32_hresult_text(bytes.error().code));
  }
  const auto info = platform::VersionInfo::from_image(*bytes);
  if (!info) return std::unexpected("cannot identify driver publisher: " + std::string(path));

  const auto translation = info->query("\\VarFileInfo\\Translation");
  // Four bytes make two units, so pair[0] and pair[1] below exist.
  if (!translation || translation->bytes.size() < 4) {
    return std::unexpected("driver translation is missing: " + std::string(path));
  }
  const std::u16string pair = units_of(translation->bytes, 2);
  // The pair is the language, then the code page: the bytes 09 04 b0 04 ask for the table
  // 040904b0.
  const auto company = info->query("\\StringFileInfo\\" + hex4(pair[0]) + hex4(pair[1]) + "\\CompanyName");
  if (!company || company->length == 0 || company->length > company_name_limit) {
    return std::unexpected("driver publisher is missing: " + std::string(path));
  }
  return platform::wide_buffer_to_string(units_of(company->bytes, company->length));
}

std::expected<std::string, std::string> read_inf_provider(const platform::FileSystem& files, std::string_view path) {
  const auto inf = platform::open_inf_file(files, path);
  if (!inf) return std::unexpected("open driver INF failed: " + std::string(path));
  const auto provider = inf->string_field("Version", "Provider", 1);
  if (!provider) {
    return std::unexpected("read INF provider failed: " + platform::win32_hresult_text(provider.error().code));
  }
  const std::u16string units = platform::utf8_to_utf16(*provider);
  // The closing NUL counts against the buffer, so 4095 units pass and 4096 are refused with the
  // insufficient-buffer error.
  if (units.size() + 1 > field_buffer_units) {
    return std::unexpected("read INF provider failed: " +
                           platform::win32_hresult_text(platform::windows_errors::insufficient_buffer.code));
  }
  return platform::wide_buffer_to_string(units);
}

// The whole trimmed text must agree with a publisher; containing its name is not enough. An empty
// list matches nothing.
bool publisher_matches(std::string_view text, const std::vector<std::string>& publishers) {
  const std::string_view wanted = core::trim_unicode(text);
  return std::ranges::any_of(publishers, [&](const std::string& publisher) {
    return core::equals_ascii_ignoring_case(wanted, core::trim_unicode(publisher));
  });
}

}  // namespace tarvelix::native_system
