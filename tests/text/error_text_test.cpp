// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/error_text.hpp"

#include <gtest/gtest.h>

#include "text/language.hpp"

namespace {

// Checks the texts for system error numbers and for exception codes in English and German. The
// language is the global isEnglish, which the tests switch before each call, so each test first
// creates a guard that saves the flag and puts it back on every way out, keeping later tests
// independent of it.
struct LanguageGuard {
  bool saved = isEnglish;
  ~LanguageGuard() { isEnglish = saved; }
};

// Known numbers carry a meaning in brackets, while 42 and -1 must come back as bare digits. The
// table is chosen at compile time because the same number means different things on each system:
// 111 is a refused connection in one branch and has no meaning in the other.
TEST(ErrorText, NumbersCarryTheirMeaningInBothLanguages) {
  struct Case {
    int number;
    const char* english;
    const char* german;
  };
  // Each system's own numbers: errno on Linux, Winsock's and Win32's on Windows.
  const Case cases[] = {
#ifdef _WIN32
      {10061, "10061 (connection refused)", "10061 (Verbindung abgelehnt)"},
      {10054, "10054 (connection reset by peer)", "10054 (Verbindung vom Partner zurückgesetzt)"},
      {10060, "10060 (connection timed out)", "10060 (Zeitüberschreitung der Verbindung)"},
      {10065, "10065 (no route to host)", "10065 (Keine Route zum Host)"},
      {995, "995 (cancelled)", "995 (abgebrochen)"},
      {5, "5 (access denied)", "5 (Zugriff verweigert)"},
      {111, "111", "111"},  // a Linux number means nothing here
#else
      {111, "111 (connection refused)", "111 (Verbindung abgelehnt)"},
      {104, "104 (connection reset by peer)", "104 (Verbindung vom Partner zurückgesetzt)"},
      {99, "99 (address not available)", "99 (Adresse nicht verfügbar)"},
      {125, "125 (cancelled)", "125 (abgebrochen)"},
      {21, "21 (is a folder)", "21 (ist ein Ordner)"},
#endif
      {0, "0 (connection closed by peer)", "0 (Verbindung von Gegenstelle geschlossen)"},
      {42, "42", "42"},  // no known meaning: the number alone
      {-1, "-1", "-1"},
  };
  LanguageGuard guard;
  for (const Case& c : cases) {
    // Names the number in a failure message, since all rows share the same two checks.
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
  // A code without a name yields the number alone, as with unknown error numbers.
  EXPECT_EQ(ExceptionCodeText(7), "7");
  isEnglish = false;
  EXPECT_EQ(ExceptionCodeText(3), "3 (unzulässiger Datenwert)");
}

}  // namespace
