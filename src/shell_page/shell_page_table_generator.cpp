// Build tool: compresses the page's built files with Brotli into
// builtin_table.cpp. Usage: shell_page_table_generator <manifest.json> <output.cpp>
// The manifest lists each file's key, kind and path (relative to the
// manifest) and the script digests.

#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes compress(const Bytes& plain) {
  Bytes out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(), plain.data(),
                             &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string kind_name(const std::string& kind) {
  static const std::map<std::string, std::string> kinds = {
      {"page", "FileKind::page"}, {"script", "FileKind::script"}, {"style", "FileKind::style_sheet"}};
  const auto found = kinds.find(kind);
  if (found == kinds.end()) throw std::runtime_error("unknown file kind " + kind);
  return found->second;
}

// A C++ string literal; the keys and digests are plain ASCII.
std::string literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const Bytes& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ",";
  }
}

std::string generate(const std::filesystem::path& manifest_path) {
  std::ifstream in(manifest_path);
  const auto manifest = nlohmann::json::parse(in);
  const auto folder = manifest_path.parent_path();
  std::ostringstream data;
  std::ostringstream table;
  std::size_t index = 0;
  for (const auto& file : manifest.at("files")) {
    const Bytes plain = read_file(folder / file.at("file").get<std::string>());
    data << "constexpr std::uint8_t kFile" << index << "[] = {";
    write_bytes(data, compress(plain));
    data << "\n};\n";
    table << "      {" << literal(file.at("key").get<std::string>()) << ", "
          << kind_name(file.at("kind").get<std::string>()) << ", kFile" << index << ", " << plain.size() << "},\n";
    ++index;
  }
  std::ostringstream digests;
  for (const auto& digest : manifest.at("scriptDigests"))
    digests << "      " << literal(digest.get<std::string>()) << ",\n";

  std::ostringstream out;
  out << "// Generated from the shell page's build by shell_page_table_generator.\n"
      << "#include \"shell_page/builtin_files.h\"\n#include \"shell_page/builtin_table.h\"\n\n"
      << "namespace tarvelix::shell_page {\nnamespace {\n\n"
      << data.str() << "\n}  // namespace\n\n"
      << "std::span<const BuiltinEntry> builtin_table() {\n  static constexpr BuiltinEntry kTable[] = {\n"
      << table.str() << "  };\n  return kTable;\n}\n\n"
      << "std::span<const std::string_view> builtin_script_digests() {\n"
      << "  static constexpr std::string_view kDigests[] = {\n"
      << digests.str() << "  };\n  return kDigests;\n}\n\n"
      << "}  // namespace tarvelix::shell_page\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: shell_page_table_generator <manifest.json> <output.cpp>\n";
    return 2;
  }
  try {
    const std::string source = generate(argv[1]);
    std::ofstream(argv[2], std::ios::binary) << source;
  } catch (const std::exception& failure) {
    std::cerr << "shell_page_table_generator: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
