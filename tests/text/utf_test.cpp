// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/utf.hpp"

#include <gtest/gtest.h>

#include "text/language.hpp"

namespace {

// Pins down the conversions between UTF-8 and UTF-16, the repair of bad UTF-8 and the language
// switch. The first text has characters of one to four bytes, the last of which takes a surrogate
// pair in UTF-16.
TEST(Utf, RoundTripsEveryPlane) {
  const std::string text =
      "A\xC3\xA4\xC2\xB0"
      "C\xE2\x82\xAC\xF0\x9F\x98\x80";  // Aä°C€😀
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"A\u00e4\u00b0C\u20ac\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  EXPECT_TRUE(Utf8ToUtf16("").empty());
  EXPECT_TRUE(Utf16ToUtf8(u"").empty());
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
  // Two literals, as a hex escape takes in each hex digit after it and b is one.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");                             // truncated sequence
  // 0xC0 cannot start a sequence and 0xAF cannot stand alone, so each byte gets its own
  // replacement.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");                   // overlong form
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");                     // encoded surrogate
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // lone surrogate
}

// What a device's string bytes become in JSON and CSV.
TEST(Utf, ValidUtf8KeepsGoodTextAndReplacesEachBadSequence) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ASCII", "Pump 1", "Pump 1"},
      {"valid UTF-8",
       "R\xC3\xBC"
       "ck \xF0\x9F\x98\x80",
       "R\xC3\xBC"
       "ck \xF0\x9F\x98\x80"},
      {"a Latin-1 byte", "Kessel \xE8 Nord", "Kessel \xEF\xBF\xBD Nord"},
      {"a cut sequence at the end", "ab\xE2\x82", "ab\xEF\xBF\xBD"},
      {"NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidUtf8(c.in), c.out);
  }
}

TEST(Language, TrPicksByTheFlag) {
  // isEnglish is shared by the whole program, so the value found is put back for the tests that
  // follow.
  const bool saved = isEnglish;
  isEnglish = true;
  EXPECT_STREQ(Tr("Connected.", "Verbunden."), "Connected.");
  isEnglish = false;
  EXPECT_STREQ(Tr("Connected.", "Verbunden."), "Verbunden.");
  isEnglish = saved;
}

}  // namespace
