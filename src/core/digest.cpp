#include "core/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "core/panic.h"

namespace tarvelix::core {
namespace {

// OpenSSL fails these only when it cannot allocate; nothing can go on then.
void check(int ok, const char* what) {
  if (ok != 1) panic(std::string("OpenSSL ") + what + " failed");
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* type, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned int length = 0;
  check(EVP_Digest(data.data(), data.size(), out.data(), &length, type, nullptr), "digest");
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> mac(const EVP_MD* type, std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned int length = 0;
  // An empty key must still be a valid pointer for OpenSSL.
  static const std::uint8_t no_key = 0;
  check(HMAC(type, key.empty() ? &no_key : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
             out.data(), &length) != nullptr,
        "HMAC");
  return out;
}

EVP_MD_CTX* as_context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

std::string to_hex(std::span<const std::uint8_t> data, const char* digits) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t byte : data) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) { return digest<32>(EVP_sha256(), data); }

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data) { return digest<16>(EVP_md5(), data); }

std::array<std::uint8_t, 16> hmac_md5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return mac<16>(EVP_md5(), key, data);
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  return mac<32>(EVP_sha256(), key, data);
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  if (!context_) panic("OpenSSL digest context allocation failed");
  check(EVP_DigestInit_ex(as_context(context_), EVP_sha256(), nullptr), "digest init");
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(as_context(context_)); }

void Sha256Stream::update(std::span<const std::uint8_t> data) {
  check(EVP_DigestUpdate(as_context(context_), data.data(), data.size()), "digest update");
}

std::array<std::uint8_t, 32> Sha256Stream::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(as_context(context_), out.data(), &length), "digest final");
  // Ready for the next message rather than left unusable.
  check(EVP_DigestInit_ex(as_context(context_), EVP_sha256(), nullptr), "digest init");
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string to_hex_lower(std::span<const std::uint8_t> data) { return to_hex(data, "0123456789abcdef"); }

std::string to_hex_upper(std::span<const std::uint8_t> data) { return to_hex(data, "0123456789ABCDEF"); }

void fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      panic("random source failed: " + std::system_category().message(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace tarvelix::core
