#pragma once
// The client's administration password hash: found on the password line of
// the client's configuration file, else the hash of the empty password.
// The hash is a secret: it is never put into an error, a record or a log.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/file_system.h"

namespace tarvelix::softether {

using PasswordHash = std::array<std::uint8_t, 20>;

// The password-hash function of the RPC (SHA-0).
PasswordHash sha0_digest(std::span<const std::uint8_t> bytes);

// What the lines of one configuration file say about the hash.
struct PasswordLineSearch {
  enum class Outcome { not_found, found, invalid } outcome = Outcome::not_found;
  PasswordHash hash{};
};

// Looks for "byte EncryptedPassword <base64>" lines: the first one decoding
// to 20 bytes is the hash; one that is not Base64 ends the search (invalid).
PasswordLineSearch find_password_line(std::string_view config_text);

// Candidate configuration files, in order: %ProgramData%\OstrevanClient\...,
// C:\ProgramData\OstrevanClient\..., C:\SoftEtherClient\vpn_client.config.
std::vector<std::string> client_config_candidates(const platform::Environment& environment);

// Never fails: missing, unreadable, non-UTF-8 or hash-less files fall back
// to the hash of the empty password.
PasswordHash read_client_password_hash(const platform::Environment& environment, const platform::FileSystem& files);

}  // namespace tarvelix::softether
