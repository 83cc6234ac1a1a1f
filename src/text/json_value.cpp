// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/json_value.hpp"

#include <charconv>
#include <limits>

#include "text/language.hpp"

// Reads JSON text into a JsonValue tree by recursive descent and looks up members in it. A Parser
// lives for one call and moves a single cursor, pos_, through the text: Value looks at the next
// character and hands over to the reader for that kind, and arrays and objects call Value again
// for their contents. A reader that fails returns false through Fail, which stores the reason; the
// callers pass the false up, and Document or At puts the line number before it.
const JsonValue* JsonValue::Find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&data);
  if (!object) return nullptr;
  for (const Member& m : *object) {
    // ObjectValue keeps repeated keys in the order written, so the first one wins. The pointer
    // leads into this value and is good only while the object is neither changed nor destroyed.
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

namespace {

class Parser {
 public:
  Parser(std::string_view text, JsonDialect dialect) : text_(text), dialect_(dialect) {}

  // Reads one value from pos and leaves the rest of the text alone. pos is moved on failure too,
  // to where reading stopped, and lines are counted from the start of the text, not from pos.
  bool At(size_t& pos, JsonValue& out, std::string& error) {
    pos_ = pos;
    const bool ok = Value(out, 0);
    if (!ok) error = Where() + reason_;
    pos = pos_;
    return ok;
  }

  bool Document(JsonValue& out, std::string& error) {
    if (!Value(out, 0)) {
      error = Where() + reason_;
      return false;
    }
    Blanks();
    if (pos_ != text_.size()) {
      error = Where() + Tr("text after the end", "Text nach dem Ende");
      return false;
    }
    return true;
  }

 private:
  std::string Where() const {
    size_t line = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
    return Tr("line ", "Zeile ") + std::to_string(line) + ": ";
  }
  bool Fail(const char* english, const char* german) {
    reason_ = Tr(english, german);
    return false;
  }
  void Blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  // Looks no further than the word itself: "truex" is taken as true, and the x is left for
  // whatever is read next.
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return Fail("unknown word", "unbekanntes Wort");
    pos_ += word.size();
    return true;
  }

  bool Value(JsonValue& out, int depth) {
    // Bounds the recursion, and with it the use of the stack: the outermost value has depth 0, so
    // a value inside 65 arrays is refused.
    if (depth > 64) return Fail("nested too deeply", "zu tief verschachtelt");
    Blanks();
    if (pos_ >= text_.size()) return Fail("unexpected end", "unerwartetes Ende");
    const char c = text_[pos_];
    if (c == '{') return ObjectValue(out, depth);
    if (c == '[') return ArrayValue(out, depth);
    if (c == '"') {
      std::string s;
      if (!String(s)) return false;
      out.data = std::move(s);
      return true;
    }
    if (c == 't') {
      out.data = true;
      return Literal("true");
    }
    if (c == 'f') {
      out.data = false;
      return Literal("false");
    }
    // Must come before the test for 'n', or "nan" would be tried as "null"; "-inf" would otherwise
    // end in Number and fail.
    if (dialect_ == JsonDialect::StructureFile) {
      for (const std::string_view word : {"nan", "inf", "-inf"}) {
        if (text_.substr(pos_, word.size()) != word) continue;
        out.data = word == "nan"   ? std::numeric_limits<double>::quiet_NaN()
                   : word == "inf" ? std::numeric_limits<double>::infinity()
                                   : -std::numeric_limits<double>::infinity();
        out.numberText = std::string(word);
        pos_ += word.size();
        return true;
      }
    }
    if (c == 'n') {
      out.data = nullptr;
      return Literal("null");
    }
    return Number(out);
  }

  bool Number(JsonValue& out) {
    const size_t start = pos_;
    // Collects all characters a number may contain; from_chars must then use up the whole run, so
    // "1-2" is refused instead of being read as 1.
    while (pos_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    double value = 0.0;
    const std::string_view number = text_.substr(start, pos_ - start);
    const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || r.ptr != number.data() + number.size() ||
        (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
      return Fail("not a JSON value", "kein JSON-Wert");
    }
    // from_chars leaves value untouched in this case, so it has to be worked out separately.
    if (r.ec == std::errc::result_out_of_range) value = BeyondRange(number);
    out.data = value;
    // The digits as written survive what a double rounds: 9007199254740993 becomes
    // 9007199254740992 in data but stays exact here.
    out.numberText = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  // A number a double cannot hold is still JSON: what strtod makes of it, infinity for one too
  // large and zero for one too small, with its sign.
  static double BeyondRange(std::string_view number) {
    const bool negative = number.starts_with('-');
    const size_t e = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view digits = number.substr(e + 1);
      if (digits.starts_with('+')) digits.remove_prefix(1);
      const auto x = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
      if (x.ec == std::errc::result_out_of_range) exponent = digits.starts_with('-') ? -1 : 1;
    }
    // Where the first significant digit stands: digits before the point, or zeros after it.
    long long magnitude = 0;
    bool significant = false, point = false;
    for (const char c : mantissa) {
      if (c == '.') {
        point = true;
      } else if (c >= '0' && c <= '9') {
        if (c != '0' && !significant) {
          significant = true;
          if (point) break;
        }
        // Counts the digits before the point from the first nonzero one, so 250.7 gives 3; the
        // next line counts zeros after the point down, so 0.004 gives -2.
        if (!point && significant) ++magnitude;
        if (point && !significant) --magnitude;
      }
    }
    // Only numbers outside a double's range get here, so there is no need to know the exact
    // limits: 1e400 gives 1 + 400, which is above zero and means infinity, and 0.004e-400 gives -2
    // - 400, which means zero.
    const double size = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -size : size;
  }

  // Expects a code up to 0x10FFFF that is no surrogate, which String sees to. 0x20AC takes the
  // three-byte branch and gives E2 82 AC.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool Hex4(unsigned& code) {
    if (pos_ + 4 > text_.size()) return Fail("short \\u escape", "kurzes \\u-Escape");
    const auto r = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
    if (r.ptr != text_.data() + pos_ + 4) return Fail("bad \\u escape", "fehlerhaftes \\u-Escape");
    pos_ += 4;
    return true;
  }

  bool String(std::string& out) {
    ++pos_;  // the opening quote
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      // Where char is signed, bytes from 0x80 up are negative; without the cast UTF-8 text would
      // count as control characters.
      if (static_cast<unsigned char>(c) < 0x20 && dialect_ == JsonDialect::Strict) {
        return Fail("control character in a string", "Steuerzeichen in einer Zeichenkette");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character leaves the loop and ends as "string not closed".
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
            const size_t before = pos_;
            pos_ += 2;
            unsigned low = 0;
            if (!Hex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600.
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = before;  // the next escape stands on its own
            }
          }
          // A surrogate without its partner has no UTF-8 form.
          if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
          AppendUtf8(out, code);
          break;
        }
        default:
          return Fail("unknown escape", "unbekanntes Escape");
      }
    }
    return Fail("string not closed", "Zeichenkette nicht geschlossen");
  }

  bool ArrayValue(JsonValue& out, int depth) {
    ++pos_;
    JsonValue::Array items;
    Blanks();
    // The empty array is settled here, so that the loop can demand a value after each comma and
    // "[1,]" is refused.
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      out.data = std::move(items);
      return true;
    }
    for (;;) {
      JsonValue item;
      if (!Value(item, depth + 1)) return false;
      items.push_back(std::move(item));
      Blanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        out.data = std::move(items);
        return true;
      }
      return Fail("expected , or ]", ", oder ] erwartet");
    }
  }

  bool ObjectValue(JsonValue& out, int depth) {
    ++pos_;
    JsonValue::Object members;
    Blanks();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      out.data = std::move(members);
      return true;
    }
    for (;;) {
      Blanks();
      if (pos_ >= text_.size() || text_[pos_] != '"')
        return Fail("expected a key", "Schlüssel erwartet");
      JsonValue::Member m;
      if (!String(m.key)) return false;
      Blanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("expected :", ": erwartet");
      ++pos_;
      if (!Value(m.value, depth + 1)) return false;
      members.push_back(std::move(m));
      Blanks();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        // out receives the members only once the brace closes, so a broken object leaves it as it
        // was.
        out.data = std::move(members);
        return true;
      }
      return Fail("expected , or }", ", oder } erwartet");
    }
  }

  // A view, not a copy: the caller's text must outlive the Parser, which holds below because each
  // Parser lives for a single expression.
  std::string_view text_;
  JsonDialect dialect_;
  size_t pos_ = 0;
  std::string reason_;
};

}  // namespace

bool ParseJson(std::string_view text, JsonValue& out, std::string& error, JsonDialect dialect) {
  return Parser(text, dialect).Document(out, error);
}

// Serves a value inside a longer text; a pos at or past the end fails with "unexpected end" and
// reads nothing.
bool ParseJsonValueAt(std::string_view text, size_t& pos, JsonValue& out, std::string& error,
                      JsonDialect dialect) {
  return Parser(text, dialect).At(pos, out, error);
}
