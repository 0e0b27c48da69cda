#include "softether/rpc_call.h"

#include <algorithm>
#include <array>

#include "softether/pack_codec.h"

namespace tarvelix::softether {
namespace {

constexpr std::int32_t kProtocolError = -1001;

CommandError protocol_error(std::string message) {
  return command_error_from_string(kProtocolError, "protocol", std::move(message));
}

std::array<std::uint8_t, 4> be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Reads `length` bytes into a buffer that grows with what has arrived, so an
// announced length alone never sizes an allocation.
std::expected<Bytes, platform::SocketError> read_body(platform::TcpStream& connection, std::size_t length) {
  constexpr std::size_t kFirstChunk = 64 * 1024;
  Bytes body;
  while (body.size() < length) {
    const std::size_t chunk = std::min(length - body.size(), std::max(kFirstChunk, body.size()));
    const std::size_t filled = body.size();
    body.resize(filled + chunk);
    if (auto read = connection.read_exact(std::span(body).subspan(filled)); !read)
      return std::unexpected(std::move(read.error()));
  }
  return body;
}

CommandError reply_error(const SoftEtherPack& reply, std::string_view function) {
  const auto error = static_cast<std::int32_t>(pack_get_int(reply, "error"));
  const auto error_code = static_cast<std::int32_t>(pack_get_int(reply, "error_code"));
  const std::int32_t code = error_code != 0 ? error_code : error;

  core::Json cause = core::Json::object();  // keys in sorted order
  cause["code"] = code;
  cause["error"] = error;
  cause["error_code"] = error_code;
  cause["function"] = std::string(function);
  cause["source"] = "softether-rpc";

  auto result = command_error_from_string(code, "softether-rpc", rpc_error_from_code(code, function));
  result = command_error_with_operation(std::move(result), function == "CreateVLan" ? "create_nic" : function);
  return command_error_with_cause(std::move(result), std::move(cause));
}

}  // namespace

std::expected<SoftEtherPack, CommandError> rpc_call(platform::TcpStream& connection, std::string_view function,
                                                    SoftEtherPack request) {
  pack_add(request, "function_name", PackValue::from_str(std::string(function)));
  auto body = encode_pack(request);
  if (!body) return std::unexpected(protocol_error(std::move(body.error())));

  if (auto sent = connection.write_all(be32(static_cast<std::uint32_t>(body->size()))); !sent)
    return std::unexpected(rpc_io_error(sent.error()));
  if (auto sent = connection.write_all(*body); !sent) return std::unexpected(rpc_io_error(sent.error()));

  std::array<std::uint8_t, 4> prefix{};
  if (auto got = connection.read_exact(prefix); !got) return std::unexpected(rpc_io_error(got.error()));
  const std::uint32_t length =
      (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) | (std::uint32_t{prefix[2]} << 8) | prefix[3];
  if (length > kPackMaxSize) return std::unexpected(protocol_error("SoftEther rpc response exceeds max size"));

  auto reply_bytes = read_body(connection, length);
  if (!reply_bytes) return std::unexpected(rpc_io_error(reply_bytes.error()));
  auto reply = decode_pack(*reply_bytes);
  if (!reply) return std::unexpected(protocol_error(std::move(reply.error())));

  if (pack_get_int(*reply, "error") == 0) return std::move(*reply);
  return std::unexpected(reply_error(*reply, function));
}

}  // namespace tarvelix::softether
