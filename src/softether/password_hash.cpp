#include "softether/password_hash.h"

#include "core/base64.h"
#include "core/digest.h"
#include "core/unicode_space.h"
#include "core/utf8.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::softether {
namespace {

constexpr std::string_view kPasswordPrefix = "byte EncryptedPassword ";

}  // namespace

PasswordHash sha0_digest(std::span<const std::uint8_t> bytes) { return core::sha0(bytes); }

PasswordLineSearch find_password_line(std::string_view config_text) {
  for (std::size_t start = 0; start <= config_text.size();) {
    const std::size_t newline = config_text.find('\n', start);
    const bool has_newline = newline != std::string_view::npos;
    std::string_view line = config_text.substr(start, has_newline ? newline - start : std::string_view::npos);
    start = has_newline ? newline + 1 : config_text.size() + 1;
    if (has_newline && line.ends_with('\r')) line.remove_suffix(1);

    line = core::trim_unicode_start(line);
    if (!line.starts_with(kPasswordPrefix)) continue;
    auto decoded = core::base64_decode(core::trim_unicode(line.substr(kPasswordPrefix.size())));
    if (!decoded) return {PasswordLineSearch::Outcome::invalid, {}};
    if (decoded->size() != 20) continue;
    PasswordLineSearch found{PasswordLineSearch::Outcome::found, {}};
    std::copy(decoded->begin(), decoded->end(), found.hash.begin());
    return found;
  }
  return {};
}

std::vector<std::string> client_config_candidates(const platform::Environment& environment) {
  std::vector<std::string> candidates;
  if (auto program_data = environment.get("ProgramData"); program_data && core::is_valid_utf8(*program_data))
    candidates.push_back(platform::join_windows_path(*program_data, {"OstrevanClient", "vpn_client.config"}));
  candidates.emplace_back("C:\\ProgramData\\OstrevanClient\\vpn_client.config");
  candidates.emplace_back("C:\\SoftEtherClient\\vpn_client.config");
  return candidates;
}

PasswordHash read_client_password_hash(const platform::Environment& environment, const platform::FileSystem& files) {
  for (const auto& path : client_config_candidates(environment)) {
    auto text = files.read_file(path);
    if (!text || !core::is_valid_utf8(*text)) continue;
    const auto search = find_password_line(*text);
    if (search.outcome == PasswordLineSearch::Outcome::found) return search.hash;
    if (search.outcome == PasswordLineSearch::Outcome::invalid) break;
  }
  return sha0_digest({});
}

}  // namespace tarvelix::softether
