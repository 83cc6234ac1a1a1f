// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A small JSON reader for the files tessivo-cli takes (--values, structures check) and the
// simulation files. Objects keep
// their members in file order, duplicates included, so a checker can report them.
struct JsonValue {
  struct Member;
  using Object = std::vector<Member>;
  using Array = std::vector<JsonValue>;
  // Default: null (the first alternative). No default member initializer: clang would build the
  // variant's constructor, and with it std::vector<Member>'s destructor, at the end of this class,
  // while Member is still incomplete. Without one that happens where a JsonValue is made, after
  // Member below.
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> data;
  std::string numberText;  // a number as written, for range checks beyond a double's precision

  bool IsObject() const { return std::holds_alternative<Object>(data); }
  bool IsArray() const { return std::holds_alternative<Array>(data); }
  bool IsNumber() const { return std::holds_alternative<double>(data); }
  bool IsString() const { return std::holds_alternative<std::string>(data); }
  bool IsBool() const { return std::holds_alternative<bool>(data); }
  // The first member of that name, or null.
  const JsonValue* Find(std::string_view key) const;
};

struct JsonValue::Member {
  std::string key;
  JsonValue value;
};

// What a reader takes beyond RFC 8259. The structure file's writer puts control bytes into
// strings as they are and writes non-finite numbers as the words inf, -inf and nan; its reader
// takes those back.
enum class JsonDialect { Strict, StructureFile };

// Parses a whole text (UTF-8, \u escapes decoded, surrogate pairs joined, a lone surrogate read
// as U+FFFD). False with error holding the line and the reason.
bool ParseJson(std::string_view text, JsonValue& out, std::string& error,
               JsonDialect dialect = JsonDialect::Strict);

// Parses the one value that starts at pos (after blanks) and moves pos past it: for a reader that
// keeps what stands before a cut in a text that is not whole. False with error as above; pos is
// then unspecified.
bool ParseJsonValueAt(std::string_view text, size_t& pos, JsonValue& out, std::string& error,
                      JsonDialect dialect = JsonDialect::Strict);
