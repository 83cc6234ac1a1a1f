// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings_file.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/atomic_file.hpp"
#include "settings/secret_box.hpp"
#include "settings/secret_store.hpp"
#include "text/language.hpp"

namespace {

constexpr std::string_view kHeader =
    "; Tessivo settings (Software\\Tessivo), one value a line: name=type:value.\n"
    "; dword is a 32-bit number, sz a text in double quotes. The password is never kept here\n"
    "; as text: keyring means the Secret Service holds it, secretbox that it is encrypted with\n"
    "; the key in settings.key.\n"
    "[Software\\Tessivo]\n";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsType(std::string_view tag) {
  return tag == "dword" || tag == "sz" || tag == "keyring" || tag == "secretbox";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escapes of a quoted text: the character and the letter after its backslash.
constexpr std::pair<char, char> kEscapes[] = {{'\n', 'n'}, {'\r', 'r'},  {'\t', 't'},
                                              {'\0', '0'}, {'\\', '\\'}, {'"', '"'}};

// The text between the quotes with escapes undone; an unknown escape stays as written, a
// missing closing quote ends the text at the end of the line.
std::string Unquote(std::string_view s) {
  std::string out;
  for (size_t i = 1; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[++i];
    if (e == 'x' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
      continue;
    }
    const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                      [e](const auto& pair) { return pair.second == e; });
    if (escape != std::end(kEscapes)) {
      out += escape->first;
    } else {
      out += '\\';
      out += e;
    }
  }
  return out;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                      [c](const auto& pair) { return pair.first == c; });
    if (escape != std::end(kEscapes)) {
      out += '\\';
      out += escape->second;
    } else if (u < 0x20 || u == 0x7F) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// A stored text ends at its first NUL, as a registry string does.
std::string CutAtNul(const std::string& s) {
  return s.substr(0, s.find('\0'));
}

}  // namespace

std::optional<int32_t> ParseSettingsNumber(std::string_view s) {
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || (plus && (s.front() < '0' || s.front() > '9'))) return std::nullopt;
  int64_t value = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::map<std::string, SettingsValue> ParseSettingsText(std::string_view content) {
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  std::map<std::string, SettingsValue> values;
  while (!content.empty()) {
    // Lines end in LF, CRLF or a lone CR (old Mac editors); quoted texts never hold either.
    const size_t end = content.find_first_of("\r\n");
    const std::string_view line = Trim(content.substr(0, end));
    size_t next = end == std::string_view::npos ? content.size() : end + 1;
    if (end != std::string_view::npos && content[end] == '\r' && next < content.size() &&
        content[next] == '\n') {
      ++next;
    }
    content.remove_prefix(next);
    if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') {
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, equals));
    if (name.empty()) continue;
    std::string_view rest = Trim(line.substr(equals + 1));

    SettingsValue value;
    if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
      std::string tag = Lower(Trim(rest.substr(0, colon)));
      if (IsType(tag)) {
        value.type = std::move(tag);
        rest = Trim(rest.substr(colon + 1));
      }
    }
    value.text = !rest.empty() && rest.front() == '"' ? Unquote(rest) : std::string(rest);
    values[Lower(name)] = std::move(value);
  }
  return values;
}

std::string SettingsLine(std::string_view name, std::string_view type, std::string_view text,
                         bool quoted) {
  std::string line(name);
  line += '=';
  line += type;
  line += ':';
  line += quoted ? Quote(text) : std::string(text);
  line += '\n';
  return line;
}

SettingsFile::SettingsFile(std::filesystem::path directory, SecretStore* secrets)
    : directory_(std::move(directory)), secrets_(secrets) {}

SettingsFile::SettingsFile(std::filesystem::path directory, std::string fileName,
                           SecretStore* secrets)
    : directory_(std::move(directory)), fileName_(std::move(fileName)), secrets_(secrets) {}

bool SettingsFile::OpenForReading() {
  values_.clear();
  unopened_.clear();
  lastError_.clear();
  keyFileNotice_.clear();
  // A file that cannot be read whole (also a directory in its place) gives the defaults.
  const std::optional<std::string> text = platform::ReadWholeFile(FilePath());
  if (!text) return false;
  values_ = ParseSettingsText(*text);
  return true;
}

int32_t SettingsFile::ReadNumber(const std::string& name, int32_t defaultValue) {
  const auto it = values_.find(Lower(name));
  if (it == values_.end()) return defaultValue;
  return ParseSettingsNumber(it->second.text).value_or(defaultValue);
}

std::string SettingsFile::ReadText(const std::string& name, const std::string& defaultValue) {
  const auto it = values_.find(Lower(name));
  return it == values_.end() ? defaultValue : CutAtNul(it->second.text);
}

std::string SettingsFile::ReadProtectedText(const std::string& name,
                                            const std::string& defaultValue) {
  const auto it = values_.find(Lower(name));
  if (it == values_.end()) return defaultValue;
  const SettingsValue& v = it->second;
  // A value that cannot be recovered reads as empty, never as the stored form.
  if (v.type == "keyring") {
    return secrets_ ? CutAtNul(secrets_->Lookup(name).value_or("")) : std::string();
  }
  if (v.type == "secretbox") {
    KeyFileReport report;
    std::optional<std::string> text = OpenWithKeyFile(KeyPath(), v.text, &report);
    if (report.modeFixed) {
      keyFileNotice_ =
          Tr("The key file was readable by others and is private again (0600): ",
             "Die Schlüsseldatei war für andere lesbar und ist wieder privat (0600): ") +
          KeyPath().string();
    }
    if (text) return CutAtNul(*text);
    // Whatever keeps it from opening (no library, a lost or damaged key file, a text changed by
    // hand), the sealed value stays in the file until a new one is typed: the key may come back.
    unopened_[it->first] = v.text;
    if (const std::string why = SecretBoxUnavailable(); !why.empty()) {
      lastError_ = name + Tr(" cannot be unsealed: ", " kann nicht entschlüsselt werden: ") + why;
      return std::string();
    }
    const char* reason = report.failure == KeyFileReport::Failure::KeyMissing
                             ? Tr("the key file is missing.", "die Schlüsseldatei fehlt.")
                         : report.failure == KeyFileReport::Failure::KeyDamaged
                             ? Tr("the key file is damaged.", "die Schlüsseldatei ist beschädigt.")
                             : Tr("it does not open with the key file.",
                                  "es lässt sich mit der Schlüsseldatei nicht öffnen.");
    lastError_ = (Lower(name) == "mqtt_password"
                      ? std::string(Tr("The stored MQTT password could not be read: ",
                                       "Das gespeicherte MQTT-Passwort konnte nicht gelesen "
                                       "werden: "))
                      : name + Tr(" could not be read: ", " konnte nicht gelesen werden: ")) +
                 reason;
    return std::string();
  }
  // Anything else is the plain form of older files; the next save protects it.
  return CutAtNul(v.text);
}

bool SettingsFile::OpenForWriting() {
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (!std::filesystem::is_directory(directory_, ec)) return false;
  writing_ = true;
  writeFailed_ = false;
  lastError_.clear();
  pending_.assign(kHeader);
  return true;
}

bool SettingsFile::WriteNumber(const std::string& name, int32_t value) {
  if (!writing_ || writeFailed_) return false;
  pending_ += SettingsLine(name, "dword", std::to_string(value), false);
  return true;
}

bool SettingsFile::WriteText(const std::string& name, const std::string& value) {
  if (!writing_ || writeFailed_) return false;
  pending_ += SettingsLine(name, "sz", value, true);
  return true;
}

bool SettingsFile::WriteProtectedText(const std::string& name, const std::string& value) {
  if (!writing_ || writeFailed_) return false;
  const auto unopened = unopened_.find(Lower(name));
  if (unopened != unopened_.end()) {
    // Still empty: nobody has seen or changed the value, so it goes back sealed as it was read.
    if (value.empty()) {
      pending_ += SettingsLine(name, "secretbox", unopened->second, false);
      return true;
    }
    unopened_.erase(unopened);
  }
  if (secrets_ && secrets_->Store(name, value)) {
    pending_ += SettingsLine(name, "keyring", "", false);
    return true;
  }
  const std::optional<std::string> sealed = SealWithKeyFile(KeyPath(), value);
  if (!sealed) {
    if (const std::string why = SecretBoxUnavailable(); !why.empty()) {
      lastError_ = name + Tr(" cannot be sealed: ", " kann nicht verschlüsselt werden: ") + why;
    }
    writeFailed_ = true;
    return false;
  }
  pending_ += SettingsLine(name, "secretbox", *sealed, false);
  return true;
}

// Rewrites the file with these values set and every other stored value as it was, protected
// ones included (without unsealing them).
bool SettingsFile::UpdateValues(const std::vector<std::pair<std::string, int32_t>>& numbers,
                                const std::vector<std::pair<std::string, std::string>>& texts) {
  std::map<std::string, SettingsValue> kept;
  const platform::FileRead read = platform::ReadFileReportingError(FilePath());
  // A file that is there but cannot be read is left alone rather than replaced by a few values.
  if (!read.bytes && read.error != ENOENT) return false;
  if (read.bytes) kept = ParseSettingsText(*read.bytes);
  for (const auto& [name, value] : numbers) kept[Lower(name)] = {"dword", std::to_string(value)};
  for (const auto& [name, value] : texts) kept[Lower(name)] = {"sz", value};
  if (!OpenForWriting()) return false;
  for (const auto& [name, value] : kept) {
    // Protected values and numbers go back as they were; a hand-written value without a type
    // reads the same as a text.
    const bool asText = value.type == "sz" || value.type.empty();
    pending_ += SettingsLine(name, asText ? "sz" : value.type, value.text, asText);
  }
  return Close();
}

bool SettingsFile::Close() {
  values_.clear();
  if (!writing_) return true;
  writing_ = false;
  // A save that failed part-way leaves the previous file whole.
  const bool stored = !writeFailed_ && platform::WriteFileAtomically(FilePath(), pending_);
  pending_.clear();
  return stored;
}
