// The locale's date and time patterns: the C library's formats written as
// Windows pictures, the command over real installed locales, and its errors
// over the stand-in.

#include <gtest/gtest.h>
#include <locale.h>

#include <map>
#include <string>

#include "core/utf8.h"
#include "platform/linux/linux_locale.h"
#include "platform/linux/windows_time_picture.h"
#include "platform/platform.h"
#include "platform/standin/locale_standin.h"
#include "platform/testing/memory_environment.h"
#include "record_fields.h"
#include "support/host_harness.h"

namespace tarvelix::machine {
namespace {

using core::Json;
using logstore::RecordJson;
using platform::LocaleItem;
using test_support::Host;

// Turns the pictures into UTF-8 so that they compare with plain literals and print readably on
// failure.
std::string utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) core::append_utf8(out, c);
  return out;
}

TEST(WindowsTimePicture, WritesTheCLibrarysFormatsAsWindowsPictures) {
  struct Case {
    std::u32string format;
    // The locale's own 12-hour format, consulted for %r. Empty means the locale has none, and then
    // "hh:mm:ss tt" is expected.
    std::u32string twelve_hour;
    std::string picture;
  };
  // Two cases show how literals and dropped codes meet. In "%d ta' %b" the text ta' becomes
  // 'ta''', its quote doubled inside the quoted run, while the blanks around it stay bare. In "%j
  // %H" the %j has no picture code, so it goes together with the blank after it and leaves "HH".
  const Case cases[] = {
      {U"%m/%d/%Y", U"", "MM/dd/yyyy"},
      {U"%d.%m.%Y", U"", "dd.MM.yyyy"},
      {U"%D", U"", "MM/dd/yy"},
      {U"%F", U"", "yyyy-MM-dd"},
      {U"%T", U"", "HH:mm:ss"},
      {U"%R", U"", "HH:mm"},
      // %r is the locale's 12-hour format, the C library's own when it has none.
      {U"%r", U"%l:%M %p", "h:mm tt"},
      {U"%r", U"", "hh:mm:ss tt"},
      // Padding flags choose the one- or two-letter code; widths are ignored.
      {U"%-d/%-m/%y", U"", "d/M/yy"},
      {U"%e.%m.%Y", U"", "d.MM.yyyy"},
      {U"%0e %_H %05M %-S %-y", U"", "dd H mm s y"},
      {U"%k:%M:%S", U"", "H:mm:ss"},
      {U"%A, %B %d, %Y", U"", "dddd, MMMM dd, yyyy"},
      {U"%a %e.%b %Y", U"", "ddd d.MMM yyyy"},
      {U"%d/%m/%Ey %OH", U"", "dd/MM/yy HH"},
      // Time zones and other conversions without a code go, with the blanks joining them.
      {U"%l:%M:%S %P %Z", U"", "h:mm:ss tt"},
      {U"%Z %I:%M:%S %p", U"", "hh:mm:ss tt"},
      {U"%j %H", U"", "HH"},
      // Literal text other than separators is quoted, a quote doubled.
      {U"kl. %H.%M %z", U"", "'kl'. HH.mm"},
      {U"%Y年%m月%d日", U"", "yyyy'年'MM'月'dd'日'"},
      {U"%Y년 %m월 %d일", U"", "yyyy'년' MM'월' dd'일'"},
      {U"%d ta' %b", U"", "dd 'ta''' MMM"},
      {U"100%% %H%n", U"", "'100%' HH'\n'"},
      {U"%H:%M%", U"", "HH:mm'%'"},
  };
  for (const auto& c : cases) {
    // The format is printed on a mismatch, since the expected picture alone does not tell which
    // row failed.
    EXPECT_EQ(utf8(platform::windows_time_picture(c.format, c.twelve_hour)), c.picture) << utf8(c.format);
  }
}

// Asks the C library for the time category only, which is all these tests need. newlocale returns
// a null handle when the locale is missing, and a handle it does return must be freed.
bool installed(const char* name) {
  const locale_t locale = ::newlocale(LC_TIME_MASK, name, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  ::freelocale(locale);
  return true;
}

TEST(GetSystemDatetimeFormat, AnswersThePatternsOfTheEnvironmentsTimeLocale) {
  // Checked up front because a missing locale falls back to the "C" patterns, as the last case
  // below shows. Without this, an incomplete machine would look like a wrong pattern.
  for (const char* name : {"en_US.UTF-8", "de_DE.UTF-8", "de_DE", "ja_JP.UTF-8"}) {
    ASSERT_TRUE(installed(name)) << name << " is missing: scripts/install-deps installs locales-all";
  }
  struct Case {
    // The whole environment the locale reader sees. An empty map stands for a process with none of
    // the locale variables set.
    std::map<std::string, std::string> environment;
    Json date;
    Json time;
  };
  // An empty LC_ALL counts as unset, so LC_TIME decides in that case. The bare "de_DE" must give
  // the same patterns as its UTF-8 form.
  const Case cases[] = {
      {{{"LANG", "en_US.UTF-8"}}, "MM/dd/yyyy", "hh:mm:ss tt"},
      {{{"LANG", "de_DE.UTF-8"}}, "dd.MM.yyyy", "HH:mm:ss"},
      {{{"LANG", "C"}}, "MM/dd/yy", "HH:mm:ss"},
      {{}, "MM/dd/yy", "HH:mm:ss"},
      // Read in the locale's own codeset.
      {{{"LANG", "de_DE"}}, "dd.MM.yyyy", "HH:mm:ss"},
      {{{"LANG", "ja_JP.UTF-8"}}, "yyyy'年'MM'月'dd'日'", "HH'時'mm'分'ss'秒'"},
      // LC_ALL before LC_TIME before LANG, as the C library chooses.
      {{{"LANG", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, "dd.MM.yyyy", "HH:mm:ss"},
      {{{"LC_ALL", "en_US.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}, "MM/dd/yyyy", "hh:mm:ss tt"},
      {{{"LC_ALL", ""}, {"LC_TIME", "de_DE.UTF-8"}}, "dd.MM.yyyy", "HH:mm:ss"},
      // A locale that is not installed leaves the C library in "C".
      {{{"LANG", "xx_YY.UTF-8"}}, "MM/dd/yy", "HH:mm:ss"},
  };
  Host host;
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.environment).dump());
    // The locale is swapped on a running host, so each call has to read the platform's current
    // one. The variables come from memory, which leaves the test process's own environment
    // untouched.
    host.platform().locale = platform::make_linux_locale(platform::make_memory_environment(c.environment));
    // One command serves both patterns: false asks for the date and true for the time.
    EXPECT_EQ(host.call("get_system_datetime_format", {{"isTime", false}}), Json({{"ok", c.date}}));
    EXPECT_EQ(host.call("get_system_datetime_format", {{"isTime", true}}), Json({{"ok", c.time}}));
  }
}

// The shape of a failure that was also recorded. The id is a parameter because it is new for each
// failure and has to be taken from the answer under test.
Json failure(const std::string& original, const Json& error_id) {
  return {{"err", {{"__native_log_error", 1}, {"original", original}, {"error_id", error_id}}}};
}

TEST(GetSystemDatetimeFormat, AnswersThePatternAsKeptOrTheFailureAndRecordsBoth) {
  // Shared with the platform through the seed, so the test can change what the locale answers
  // between calls.
  auto locale = std::make_shared<platform::standin::LocaleStandin>();
  test_support::HostOptions options;
  options.seed = [locale](platform::Platform& platform) { platform.locale = locale; };
  Host host(options);
  // The records are read further down, so the page must be ready and the store open before the
  // first call.
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());

  // The quoted literals must come back untouched: a stored pattern is already a Windows picture
  // and is not translated again.
  locale->seed(LocaleItem::short_date, u"dd 'de' MMMM 'de' yyyy");
  EXPECT_EQ(host.call("get_system_datetime_format", {{"isTime", false}}), Json({{"ok", "dd 'de' MMMM 'de' yyyy"}}));
  // Seeding replaces the item's earlier answer. The Windows error number must show up in the text,
  // here 1004.
  locale->seed(LocaleItem::time_format, std::unexpected(platform::WindowsError{1004}));
  const Json failed_read = host.call("get_system_datetime_format", {{"isTime", true}});
  // The expected value borrows the answer's own id, so this comparison says nothing about it. The
  // next check makes sure that it is text and not null.
  EXPECT_EQ(failed_read, failure("获取时间格式失败: 错误码 1004", failed_read["err"]["error_id"]));
  EXPECT_TRUE(failed_read["err"]["error_id"].is_string());
  // A high surrogate with nothing after it is not valid UTF-16. The whole pattern fails, and the
  // readable "HH:mm" before it is not answered on its own.
  locale->seed(LocaleItem::time_format, std::u16string(u"HH:mm") + char16_t{0xD800});
  const Json not_utf16 = host.call("get_system_datetime_format", {{"isTime", true}});
  EXPECT_EQ(not_utf16, failure("UTF-16 转换失败", not_utf16["err"]["error_id"]));
  // Refused before the work: no records.
  EXPECT_EQ(host.call("get_system_datetime_format", {{"isTime", "yes"}}),
            Json({{"err",
                   "invalid args `isTime` for command `get_system_datetime_format`: invalid type: string "
                   "\"yes\", expected a boolean"}}));

  const RecordJson started = {{"level", "debug"},
                              {"module", "native"},
                              {"message", "Native operation started"},
                              {"fields", {{"operation", "get_system_datetime_format"}}}};
  // Four calls were made but three records are expected, because the call with the wrong argument
  // type never started the operation.
  EXPECT_EQ(stable_records(host, "native.get_system_datetime_format.started", 3), std::vector<RecordJson>(3, started));
  const auto finished = stable_records(host, "native.get_system_datetime_format.finished", 3);
  // Stops the test here if a record is missing, since the lines below index into the list. The
  // records are in call order: the date, the failed read, the bad text.
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(finished[0], RecordJson::parse(R"({"level": "debug", "module": "native",
      "message": "Native operation completed", "fields": {"operation": "get_system_datetime_format",
      "outcome": "success", "result": "dd 'de' MMMM 'de' yyyy", "error_id": null}})"));
  EXPECT_EQ(finished[1]["level"], "error");
  // The stored error is the text written as a JSON string, so the quotation marks are part of the
  // value.
  EXPECT_EQ(finished[1]["fields"]["error"], "\"获取时间格式失败: 错误码 1004\"");
  // The same id in the answer and in the record ties what the page saw to the stored failure.
  EXPECT_EQ(finished[1]["fields"]["error_id"], failed_read["err"]["error_id"].get<std::string>());
  EXPECT_EQ(finished[2]["fields"]["error"], "\"UTF-16 转换失败\"");
}

}  // namespace
}  // namespace tarvelix::machine
