#include "platform/windows/inf_file.h"

#include <array>

#include "platform/windows/utf16.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform {
namespace {

// Windows-1252 between 0x80 and 0x9F; the five unassigned bytes map to
// themselves as C1 controls, as Windows' conversion does.
constexpr std::array<char16_t, 32> cp1252_high = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    std::u16string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(
          static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return utf16_to_utf8_lossy(units);
  }
  std::u16string units;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    units.push_back(byte >= 0x80 && byte < 0xA0 ? cp1252_high[byte - 0x80] : static_cast<char16_t>(byte));
  }
  return utf16_to_utf8_lossy(units);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The line without its comment; quotes protect ";".
std::string_view strip_comment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

// Splits at `separator` outside quotes; each part trimmed, then unquoted
// ("" inside quotes is one quote).
std::vector<std::string> split_fields(std::string_view text, char separator) {
  std::vector<std::string> fields;
  std::string current;
  bool quoted = false;
  std::size_t kept = 0;  // length of `current` up to its last character that is not a blank outside quotes
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (text[i] == separator && !quoted)) {
      current.resize(kept);
      fields.push_back(std::move(current));
      current.clear();
      kept = 0;
      continue;
    }
    const char c = text[i];
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current.push_back('"');
        ++i;
        kept = current.size();
      } else {
        quoted = !quoted;
      }
      continue;
    }
    if (!quoted && is_blank(c) && current.empty()) continue;
    current.push_back(c);
    if (quoted || !is_blank(c)) kept = current.size();
  }
  return fields;
}

// The first "=" outside quotes, which ends a line's key.
std::size_t unquoted_equals(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '=' && !quoted) return i;
  }
  return std::string_view::npos;
}

// Physical lines joined where one ends in "\" (outside a comment).
std::vector<std::string> logical_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string pending;
  bool continuing = false;
  while (!text.empty() || continuing) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(strip_comment(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    continuing = !line.empty() && line.back() == '\\' && !text.empty();
    if (continuing) line.remove_suffix(1);
    pending += line;
    if (!continuing) {
      lines.push_back(std::move(pending));
      pending.clear();
    }
  }
  return lines;
}

}  // namespace

std::expected<InfFile, WindowsError> InfFile::parse(std::string_view bytes) {
  std::vector<Section> sections;
  for (const auto& text : logical_lines(decode(bytes))) {
    const std::string_view line = trim(text);
    if (line.empty()) continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) return std::unexpected(windows_errors::inf_general_syntax);
      sections.push_back({std::string(trim(line.substr(1, close - 1))), {}});
      continue;
    }
    if (sections.empty()) continue;  // text before the first section counts for nothing
    Line parsed;
    const std::size_t equals = unquoted_equals(line);
    if (equals != std::string_view::npos) {
      parsed.key = split_fields(line.substr(0, equals), '=').front();
      parsed.fields = split_fields(line.substr(equals + 1), ',');
    } else {
      parsed.fields = split_fields(line, ',');
    }
    sections.back().lines.push_back(std::move(parsed));
  }

  InfFile file(std::move(sections));
  const auto signature = file.string_field("Version", "Signature", 1);
  if (!signature) return std::unexpected(windows_errors::inf_general_syntax);
  for (const std::string_view known : {"$Windows NT$", "$Chicago$", "$Windows 95$"}) {
    if (same_windows_name(*signature, known)) return file;
  }
  return std::unexpected(windows_errors::inf_general_syntax);
}

const InfFile::Section* InfFile::find_section(std::string_view name) const {
  for (const auto& section : sections_) {
    if (same_windows_name(section.name, name)) return &section;
  }
  return nullptr;
}

std::string InfFile::substitute(std::string_view field) const {
  const Section* strings = find_section("Strings");
  std::string out;
  while (!field.empty()) {
    const std::size_t open = field.find('%');
    const std::size_t close = open == std::string_view::npos ? open : field.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out += field.substr(0, open);
    const std::string_view token = field.substr(open + 1, close - open - 1);
    field.remove_prefix(close + 1);
    if (token.empty()) {
      out += '%';
      continue;
    }
    const Line* value = nullptr;
    for (std::size_t i = 0; strings && !value && i < strings->lines.size(); ++i) {
      const Line& line = strings->lines[i];
      if (!line.fields.empty() && same_windows_name(line.key, token)) value = &line;
    }
    if (value) {
      out += value->fields.front();
    } else {  // an unknown token stays as written
      out += '%';
      out += token;
      out += '%';
    }
  }
  out += field;
  return out;
}

std::expected<std::string, WindowsError> InfFile::string_field(std::string_view section, std::string_view key,
                                                               std::size_t index) const {
  const Section* found = find_section(section);
  if (!found) return std::unexpected(windows_errors::inf_section_not_found);
  for (const auto& line : found->lines) {
    if (line.key.empty() || !same_windows_name(line.key, key)) continue;
    if (index == 0) return substitute(line.key);
    if (index > line.fields.size()) return std::unexpected(windows_errors::invalid_parameter);
    return substitute(line.fields[index - 1]);
  }
  return std::unexpected(windows_errors::inf_line_not_found);
}

std::expected<InfFile, WindowsError> open_inf_file(const FileSystem& files, std::string_view path) {
  auto bytes = files.read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return InfFile::parse(*bytes);
}

}  // namespace tarvelix::platform
