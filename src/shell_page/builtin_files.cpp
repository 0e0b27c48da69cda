#include "shell_page/builtin_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <string>

#include "shell_page/builtin_table.h"

namespace tarvelix::shell_page {
namespace {

std::string_view content_type(FileKind kind) {
  switch (kind) {
    case FileKind::page: return "text/html";
    case FileKind::script: return "text/javascript";
    case FileKind::style_sheet: return "text/css";
  }
  return "application/octet-stream";
}

shell::SchemeResponse text_response(int status, std::string_view type, shell::Bytes body) {
  return shell::SchemeResponse{
      .status = status, .headers = {{"Content-Type", std::string(type)}}, .body = std::move(body)};
}

shell::SchemeResponse serve(const BuiltinEntry& entry) {
  shell::Bytes plain(entry.plain_size);
  std::size_t size = plain.size();
  const auto result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size, plain.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) {
    const std::string_view text = "the built-in file could not be decompressed";
    return text_response(500, "text/plain", shell::Bytes(text.begin(), text.end()));
  }
  return text_response(200, content_type(entry.kind), std::move(plain));
}

}  // namespace

shell::Shell::BuiltinFiles builtin_shell_files() {
  return [](std::string_view path) -> std::optional<shell::SchemeResponse> {
    const auto table = builtin_table();
    const auto entry = std::ranges::find_if(table, [path](const BuiltinEntry& candidate) {
      return candidate.key.size() == path.size() + 1 && candidate.key.ends_with(path);
    });
    if (entry == table.end()) return std::nullopt;
    return serve(*entry);
  };
}

}  // namespace tarvelix::shell_page
