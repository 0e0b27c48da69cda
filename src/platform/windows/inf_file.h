#pragma once
// An INF file as the SetupAPI INF functions read it (SetupOpenInfFileW with
// INF_STYLE_WIN4, SetupFindFirstLineW, SetupGetStringFieldW): "[Section]"
// headers, "key = field, field" lines, ";" comments, quoted fields ("" for
// a quote inside) and %token% replaced from the [Strings] section. The file
// is UTF-16LE when it starts with its byte-order mark, otherwise 8-bit text
// in the Windows-1252 code page. Names of sections, keys and tokens compare
// without regard to ASCII case.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

class InfFile {
 public:
  // inf_general_syntax when the file has no [Version] section with a
  // Signature line, which an INF_STYLE_WIN4 file must have.
  static std::expected<InfFile, WindowsError> parse(std::string_view bytes);

  // Field `index` of the first line with `key` in `section` (0 is the key
  // itself), tokens replaced: inf_section_not_found, inf_line_not_found, or
  // invalid_parameter for a field the line does not have.
  std::expected<std::string, WindowsError> string_field(std::string_view section, std::string_view key,
                                                        std::size_t index) const;

 private:
  struct Line {
    std::string key;                  // empty for a line without "="
    std::vector<std::string> fields;  // raw: quotes removed, tokens kept
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };

  explicit InfFile(std::vector<Section> sections) : sections_(std::move(sections)) {}
  const Section* find_section(std::string_view name) const;
  std::string substitute(std::string_view field) const;

  std::vector<Section> sections_;
};

// Reads the file through `files`: its read error, or the error of parse().
std::expected<InfFile, WindowsError> open_inf_file(const FileSystem& files, std::string_view path);

}  // namespace tarvelix::platform
