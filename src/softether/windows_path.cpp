#include "softether/windows_path.h"

#include <fstream>
#include <iterator>

namespace tarvelix::softether {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_absolute_windows_path(std::string_view path) {
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':') return is_separator(path[2]);
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) return true;
  if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share: a server name, a separator and a share name.
    const std::string_view rest = path.substr(2);
    const auto split = rest.find_first_of("\\/");
    return split != std::string_view::npos && split > 0 && split + 1 < rest.size() &&
           !is_separator(rest[split + 1]);
  }
  return false;
}

std::string join_windows_path(std::string_view base, std::initializer_list<std::string_view> names) {
  std::string out(base);
  for (auto name : names) {
    if (!out.empty() && !is_separator(out.back())) out.push_back('\\');
    out.append(name);
  }
  return out;
}

WindowsFileReader make_sandbox_file_reader(std::filesystem::path root) {
  return [root = std::move(root)](const std::string& windows_path) -> std::optional<std::string> {
    if (windows_path.size() < 3 || !is_drive_letter(windows_path[0]) || windows_path[1] != ':' ||
        !is_separator(windows_path[2]))
      return std::nullopt;
    std::filesystem::path mapped = root / std::string(1, windows_path[0]);
    std::string part;
    auto flush = [&]() -> bool {
      if (part == "..") return false;
      if (!part.empty()) mapped /= part;
      part.clear();
      return true;
    };
    for (char c : std::string_view(windows_path).substr(3)) {
      if (!is_separator(c)) {
        part.push_back(c);
      } else if (!flush()) {
        return std::nullopt;
      }
    }
    if (!flush()) return std::nullopt;
    std::ifstream in(mapped, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return content;
  };
}

}  // namespace tarvelix::softether
