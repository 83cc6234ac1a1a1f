// SPDX-License-Identifier: GPL-3.0-or-later
// Every Tr(english, german) pair of the sources, read from the files: an English window must be
// English throughout and a German one German.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Scans source text for calls of Tr with two literal arguments and checks the wording of both
// without running the program. PairsOf walks one file and shares its read position by reference
// with SkipBlanks and Literals, which move it forward. The test gathers the pairs of the whole
// tree, has Words cut each text into plain words and looks these up, in lower case, in a list of
// the other language. File name and line travel along in Pair for the failure message only.
struct Pair {
  std::string file;
  int line = 0;
  std::string english;
  std::string german;
};

// Moves i over white space and line comments, so literals with a comment between them still join.
// It can leave i at s.size(), so callers test the range before they read s[i].
void SkipBlanks(const std::string& s, size_t& i) {
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r') {
      ++i;
    } else if (s.compare(i, 2, "//") == 0) {
      i = s.find('\n', i);
      if (i == std::string::npos) i = s.size();
    } else {
      return;
    }
  }
}

// Adjacent string literals from i, joined, with the escapes that matter here kept as written;
// none when i is at something else.
std::optional<std::string> Literals(const std::string& s, size_t& i) {
  std::string out;
  bool any = false;
  while (true) {
    SkipBlanks(s, i);
    if (i >= s.size() || s[i] != '"') break;
    any = true;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      // The escape is taken as two characters, so an escaped quote does not end the literal.
      // Written a\nb, the text becomes a b, two words.
      if (s[i] == '\\' && i + 1 < s.size()) {
        ++i;
        out += s[i] == '"' ? '"' : ' ';  // a quote stays with its word; \n separates
        continue;
      }
      out += s[i];
    }
    // Steps over the closing quote; after an unterminated literal i ends beyond s.size(), which
    // the >= tests allow for.
    ++i;
  }
  // An empty literal counts as found and gives an empty string; nullopt means there was no
  // literal.
  if (!any) return std::nullopt;
  return out;
}

std::vector<Pair> PairsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string s((std::istreambuf_iterator<char>(in)), {});
  std::vector<Pair> pairs;
  for (size_t at = s.find("Tr("); at != std::string::npos; at = s.find("Tr(", at + 3)) {
    // Tr must be a name of its own: in Str( or my_Tr( it is the tail of a longer one.
    const bool word =
        at > 0 && (std::isalnum(static_cast<unsigned char>(s[at - 1])) || s[at - 1] == '_');
    if (word) continue;
    size_t i = at + 3;
    const auto english = Literals(s, i);
    // A call with a variable, or the declaration of Tr itself, has no literal here and is no pair.
    if (!english) continue;
    SkipBlanks(s, i);
    if (i >= s.size() || s[i] != ',') continue;
    ++i;
    const auto german = Literals(s, i);
    if (!german) continue;
    const int line =
        1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(at), '\n'));
    pairs.push_back({path.filename().string(), line, *english, *german});
  }
  return pairs;
}

// The words of a text, without what is no word of either language: options (--file),
// command names, keys in quotes, names with _ . / | = : or brackets, and upper-case names
// (NO_ANSWER, FLOAT32, UINT16).
std::vector<std::string> Words(const std::string& text) {
  // Compared with case: read is dropped as a command, Read goes on as a word.
  static const std::set<std::string> commands = {"read",       "write", "poll", "scan",
                                                 "structures", "serve", "list", "show",
                                                 "check",      "on",    "off",  "json"};
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = std::min(text.find_first_of(" \t,;()", i), text.size());
    const std::string token = text.substr(i, end - i);
    i = end + 1;
    if (token.empty() || token[0] == '-' ||
        token.find_first_of("\"_./|=:[]{}<>$*") != std::string::npos || commands.count(token)) {
      continue;
    }
    // A token without a lower-case letter is dropped, so a plain number such as 125 goes too.
    bool upper = true;
    for (const char c : token) upper = upper && !std::islower(static_cast<unsigned char>(c));
    if (upper) continue;
    // What is left splits at digits and hyphens, while bytes from 0x80 up stay in the word, so the
    // UTF-8 letters of über hold together.
    std::string w;
    for (const char c : token) {
      const auto u = static_cast<unsigned char>(c);
      if (std::isalpha(u) || u >= 0x80) {
        w += c;
      } else if (!w.empty()) {
        words.push_back(w);
        w.clear();
      }
    }
    if (!w.empty()) words.push_back(w);
  }
  return words;
}

// Works byte by byte, so in the C locale only A to Z change and Ü stays as it is.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(TrPairs, EachFormIsInItsOwnLanguage) {
  // Words that give a form away; the allow-list is what both languages say alike.
  const std::set<std::string> german = {"der",           "die",
                                        "das",           "und",
                                        "nicht",         "ist",
                                        "mit",           "von",
                                        "fehler",        "gelesen",
                                        "geschrieben",   "datei",
                                        "dateien",       "fehlgeschlagen",
                                        "verbindung",    "wert",
                                        "werte",         "keine",
                                        "kein",          "nach",
                                        "über",          "beim",
                                        "zeile",         "lesen",
                                        "schreiben",     "gerät",
                                        "einstellungen", "abbrechen",
                                        "speichern",     "laden",
                                        "löschen",       "schwellenwert",
                                        "latenz",        "empfangsfehler"};
  const std::set<std::string> english = {
      "the",    "and",     "not",        "failed",  "error",   "errors",    "read",    "written",
      "files",  "file",    "send",       "recv",    "avg",     "over",      "from",    "with",
      "del",    "cannot",  "could",      "value",   "values",  "settings",  "cancel",  "save",
      "load",   "delete",  "connection", "latency", "warning", "threshold", "changed", "received",
      "answer", "request", "requests",   "none",    "after",   "before",    "line"};
  std::vector<Pair> pairs;
  // The macro must expand to a string literal, since it is joined with the next one at compile
  // time.
  const fs::path root = TESSIVO_SOURCE_DIR "/src";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    for (Pair& p : PairsOf(entry.path())) pairs.push_back(std::move(p));
  }
  // Without a lower bound, a wrong directory or a renamed Tr would yield no pairs and the test
  // would pass.
  ASSERT_GT(pairs.size(), 500u) << "the scan finds the pairs";
  for (const Pair& p : pairs) {
    const std::string where = p.file + ":" + std::to_string(p.line);
    for (const std::string& w : Words(p.english)) {
      // ä, ö, ü, Ä, Ö, Ü and ß share the lead byte 0xC3, but so do letters such as é (C3 A9), so
      // the second byte decides.
      const bool umlaut =
          w.find_first_of("\xC3") != std::string::npos &&
          (w.find("\xC3\xA4") != std::string::npos || w.find("\xC3\xB6") != std::string::npos ||
           w.find("\xC3\xBC") != std::string::npos || w.find("\xC3\x84") != std::string::npos ||
           w.find("\xC3\x96") != std::string::npos || w.find("\xC3\x9C") != std::string::npos ||
           w.find("\xC3\x9F") != std::string::npos);
      EXPECT_FALSE(umlaut) << where << ": umlaut or ß in the English form \"" << p.english << "\"";
      EXPECT_EQ(german.count(Lower(w)), 0u)
          << where << ": German word \"" << w << "\" in the English form \"" << p.english << "\"";
    }
    for (const std::string& w : Words(p.german)) {
      EXPECT_EQ(english.count(Lower(w)), 0u)
          << where << ": English word \"" << w << "\" in the German form \"" << p.german << "\"";
    }
  }
}

}  // namespace
