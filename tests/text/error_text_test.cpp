#include "text/error_text.hpp"

#include <gtest/gtest.h>

#include "text/language.hpp"

namespace {

struct LanguageGuard {
  bool saved = isEnglish;
  ~LanguageGuard() { isEnglish = saved; }
};

TEST(ErrorText, NumbersCarryTheirMeaningInBothLanguages) {
  struct Case {
    int number;
    const char* english;
    const char* german;
  };
  const Case cases[] = {
      {111, "111 (connection refused)", "111 (Verbindung abgelehnt)"},
      {0, "0 (connection closed by peer)", "0 (Verbindung von Gegenstelle geschlossen)"},
      {99, "99 (address not available)", "99 (Adresse nicht verfügbar)"},
      {125, "125 (cancelled)", "125 (abgebrochen)"},
      {42, "42", "42"},  // no known meaning: the number alone
      {-1, "-1", "-1"},
  };
  LanguageGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    isEnglish = true;
    EXPECT_EQ(ErrorNumberText(c.number), c.english);
    isEnglish = false;
    EXPECT_EQ(ErrorNumberText(c.number), c.german);
  }
}

TEST(ErrorText, ExceptionCodesAreNamed) {
  LanguageGuard guard;
  isEnglish = true;
  EXPECT_EQ(ExceptionCodeText(2), "2 (illegal data address)");
  EXPECT_EQ(ExceptionCodeText(7), "7");
  isEnglish = false;
  EXPECT_EQ(ExceptionCodeText(3), "3 (unzulässiger Datenwert)");
}

}  // namespace
