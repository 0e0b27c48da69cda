// The SDK's value forms as the host makes and reads them: texts as BSTRs,
// and readers that give their default for a value of another kind.

#include <gtest/gtest.h>

#include "usb/ung_variant.h"

namespace tarvelix::usb {
namespace {

// Sets the kind and the matching union member together, since the readers choose by vt which
// member they may read.
sdk::Variant i4(std::int32_t value) {
  sdk::Variant variant;
  variant.vt = sdk::kVtI4;
  variant.value.i4 = value;
  return variant;
}

sdk::Variant ui2(std::uint16_t value) {
  sdk::Variant variant;
  variant.vt = sdk::kVtUi2;
  variant.value.ui2 = value;
  return variant;
}

TEST(UngVariant, ATextKeyIsABstrOfItsUtf16Units) {
  // The escaped bytes are one character beyond U+FFFF, which takes four bytes in UTF-8 and a
  // surrogate pair in UTF-16. The 12 bytes of this text therefore become 9 units.
  auto key = ScopedVariant::text("Straße \xF0\x9F\x94\x8C");
  ASSERT_EQ(key.value().vt, sdk::kVtBstr);
  EXPECT_EQ(sdk::bstr_units(key.value().value.bstr), std::u16string_view(u"Straße \U0001F50C"));
  EXPECT_EQ(read_text(key.value()), "Straße \xF0\x9F\x94\x8C");

  // The empty text goes as a null BSTR, which reads back as empty.
  auto empty = ScopedVariant::text("");
  EXPECT_EQ(empty.value().vt, sdk::kVtBstr);
  EXPECT_EQ(empty.value().value.bstr, nullptr);
  // The fallback is not used: a null BSTR is still of the text kind, so it counts as an empty text
  // and not as a missing one.
  EXPECT_EQ(read_text(empty.value(), "fallback"), "");
}

TEST(UngVariant, TextsAreReadByTheirLengthWithIllFormedUnitsReplaced) {
  ScopedVariant text;
  text.get()->vt = sdk::kVtBstr;
  // 0xD800 is half of a surrogate pair without its partner, and the NUL in the middle would end
  // the text for a reader that looks for a terminator.
  const char16_t units[] = {u'a', 0xD800, u'b', u'\0', u'c'};
  text.get()->value.bstr = sdk::bstr_alloc({units, 5});
  // The lone surrogate comes back as U+FFFD, the bytes EF BF BD. The literal is split before "b"
  // because that letter would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(read_text(text.value()), std::string("a\xEF\xBF\xBD"
                                                 "b") +
                                         std::string(1, '\0') + "c");
}

TEST(UngVariant, EachReaderTakesOnlyItsOwnKind) {
  auto text = ScopedVariant::text("x");
  struct Case {
    const char* kind;
    // Held by reference, so every variant in the table needs a name that outlives the loop.
    const sdk::Variant& value;
    std::string text;
    std::int32_t i4;
    std::uint16_t ui2;
  };
  const sdk::Variant empty{};
  const sdk::Variant signed_value = i4(-7);
  const sdk::Variant unsigned_value = ui2(0x1234);
  // Where the kind does not match, the default given to the reader comes back: "none", -1 or 9.
  // Numbers are not converted either, so read_i4 gives -1 for the unsigned 0x1234.
  for (const auto& c : {Case{"empty", empty, "none", -1, 9}, Case{"i4", signed_value, "none", -7, 9},
                        Case{"ui2", unsigned_value, "none", -1, 0x1234}, Case{"bstr", text.value(), "x", -1, 9}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(read_text(c.value, "none"), c.text);
    EXPECT_EQ(read_i4(c.value, -1), c.i4);
    EXPECT_EQ(read_ui2(c.value, 9), c.ui2);
  }
}

TEST(UngVariant, ClearingFreesTheTextAndLeavesEmpty) {
  auto text = ScopedVariant::text("serial");
  sdk::variant_clear(*text.get());
  EXPECT_EQ(text.value().vt, sdk::kVtEmpty);
  // Unlike the null BSTR of an empty text, a cleared variant has no text kind, so the default is
  // returned.
  EXPECT_EQ(read_text(text.value(), "none"), "none");
}

TEST(UngVariant, TheDescriptionNamesKindAndContent) {
  auto text = ScopedVariant::text("hub");
  EXPECT_EQ(describe_variant(text.value()), "VARIANT {\n  vt: VT_BSTR,\n  value: \"hub\"\n}");
  EXPECT_EQ(describe_variant(i4(-3)), "VARIANT {\n  vt: VT_I4,\n  value: -3\n}");
  // The largest 16-bit value would print as -1 if it were read as signed.
  EXPECT_EQ(describe_variant(ui2(65535)), "VARIANT {\n  vt: VT_UI2,\n  value: 65535\n}");
  EXPECT_EQ(describe_variant(sdk::Variant{}), "VARIANT {\n  vt: VT_EMPTY\n}");
}

}  // namespace
}  // namespace tarvelix::usb
