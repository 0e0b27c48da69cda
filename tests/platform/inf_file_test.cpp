// INF files as SetupAPI reads them: the Provider line of [Version] with
// quotes, comments, continuation and %token% replacement from [Strings],
// UTF-16LE and 8-bit files, and the failures of each call.

#include <gtest/gtest.h>

#include <string>

#include "platform/standin/memory_file_system.h"
#include "platform/windows/inf_file.h"
#include "test_support.h"

namespace tarvelix::platform {
namespace {

// Folds the value and both kinds of failure into one string, so a table row needs a single
// expected text and a mismatch tells which call failed. Field 1 is the first value after the
// equals sign; field 0 is the key.
std::string provider_of(std::string_view text) {
  auto inf = InfFile::parse(text);
  if (!inf) return "open failed: " + std::to_string(inf.error().code);
  auto provider = inf->string_field("Version", "Provider", 1);
  if (!provider) return "field failed: " + std::to_string(provider.error().code);
  return *provider;
}

TEST(InfFile, ProviderLineForms) {
  struct Case {
    const char* name;
    std::string text;
    std::string provider;
  };
  const std::string signature = "[Version]\r\nSignature=\"$Windows NT$\"\r\n";
  // Tokens and section names match in any case: %Who% finds "who" under [strings], while %Whom%
  // has no entry and stays as written. Inside quotes a semicolon or comma is plain text and a
  // doubled quote gives one quote. In the 8-bit row, byte E9 becomes U+00E9 and byte 99 becomes
  // U+2122, as in Windows code page 1252, and the result is UTF-8.
  for (const auto& c : {
           Case{"plain", signature + "Provider=Acme Drivers\r\n", "Acme Drivers"},
           Case{"blanks around", signature + "  Provider  =   Acme Drivers  \r\n", "Acme Drivers"},
           Case{"string token", signature + "Provider=%ACME%\r\n[Strings]\r\nAcme = \"Acme, Inc.\"\r\n", "Acme, Inc."},
           Case{"token inside text", signature + "Provider=By %Who% for %Whom%\r\n[strings]\r\nwho=Acme\r\n",
                "By Acme for %Whom%"},
           Case{"doubled percent", signature + "Provider=100%% Acme\r\n", "100% Acme"},
           Case{"quoted with comment chars", signature + "Provider=\"Acme; \"\"Best\"\" Ltd\" ; the maker\r\n",
                "Acme; \"Best\" Ltd"},
           Case{"comment after", signature + "Provider=Acme ; not part of it\r\n", "Acme"},
           Case{"second field ignored", signature + "Provider=Acme, Other\r\n", "Acme"},
           Case{"continued line", signature + "Provider=Acme \\\r\n  Drivers\r\n", "Acme Drivers"},
           Case{"names in any case", "[VERSION]\nsignature=$chicago$\nPROVIDER=Acme\n", "Acme"},
           Case{"first line wins", signature + "Provider=First\r\nProvider=Second\r\n", "First"},
           Case{"empty value", signature + "Provider=\r\n", ""},
           Case{"8-bit text", signature + "Provider=Caf\xE9 Drivers\x99\r\n", "Caf\xC3\xA9 Drivers\xE2\x84\xA2"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(provider_of(c.text), c.provider);
  }
}

TEST(InfFile, Utf16FileWithItsByteOrderMark) {
  const std::u16string text =
      u"[Version]\r\nSignature=\"$Windows NT$\"\r\nProvider=%Mfg%\r\n[Strings]\r\nMfg=\"Gr\u00FC\u00DFe \u2122\"\r\n";
  // FF FE is the byte order mark of little-endian UTF-16.
  std::string bytes = "\xFF\xFE";
  // The low byte goes first: U+00FC is stored as FC 00, and U+2122 as 22 21. Writing the bytes by
  // hand keeps the input the same whatever the byte order of the host.
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  EXPECT_EQ(provider_of(bytes), "Gr\u00FC\u00DFe \u2122");
}

TEST(InfFile, FailuresOfEachCall) {
  const std::string signature = "[Version]\nSignature=\"$Windows NT$\"\n";
  // Opening: an INF_STYLE_WIN4 file needs [Version] with a known Signature.
  for (const std::string& text :
       {std::string(""), std::string("[Version]\nProvider=Acme\n"), std::string("[Version]\nSignature=\"$Unknown$\"\n"),
        std::string("[Version\nSignature=\"$Windows NT$\"\n")}) {
    // The four texts are an empty file, a [Version] without Signature, an unknown Signature and a
    // section header without its closing bracket. They share one code, so a caller cannot tell
    // them apart by it.
    EXPECT_EQ(InfFile::parse(text).error(), windows_errors::inf_general_syntax) << text;
  }
  // A missing Provider does not stop the file from opening; it comes up only when the field is
  // asked for.
  const auto inf = InfFile::parse(signature + "Class=System\n");
  ASSERT_TRUE(inf);
  EXPECT_EQ(inf->string_field("Version", "Provider", 1).error(), windows_errors::inf_line_not_found);
  // A missing section has its own code, distinct from that of a missing line in a section that
  // exists.
  EXPECT_EQ(inf->string_field("Manufacturer", "Provider", 1).error(), windows_errors::inf_section_not_found);
  // The Class line holds one value, so field 2 is past its end. That counts as a bad argument, not
  // as a missing line.
  EXPECT_EQ(inf->string_field("Version", "Class", 2).error(), windows_errors::invalid_parameter);
  // Field 0 returns the key as the file spells it, "Class", although the lookup asked for "class".
  EXPECT_EQ(inf->string_field("Version", "class", 0), "Class");
}

TEST(InfFile, OpensTheFileThroughTheFileSystem) {
  standin::MemoryFileSystem files;
  ASSERT_TRUE(files.create_folder("C:\\INF"));
  // The Signature has no quotes here and is accepted just like the quoted form.
  ASSERT_TRUE(files.write_file("C:\\INF\\oem3.inf", "[Version]\nSignature=$Windows NT$\nProvider=Acme\n"));
  // The path differs in case from the one written, and the lookup in the in-memory file system
  // still finds it.
  auto inf = open_inf_file(files, "C:\\INF\\OEM3.INF");
  ASSERT_TRUE(inf);
  EXPECT_EQ(inf->string_field("Version", "Provider", 1), "Acme");
  // The file is missing though its folder exists, and the error is the file system's kind, not an
  // INF syntax error.
  EXPECT_EQ(open_inf_file(files, "C:\\INF\\oem4.inf").error(), windows_errors::file_not_found);
}

}  // namespace
}  // namespace tarvelix::platform
