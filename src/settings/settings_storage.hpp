// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Where the settings live: one key holding named values of three kinds, a 32-bit number, a text
// and a protected text (the password, never kept as readable text). The settings logic reaches
// its store only through this, so that each platform brings its own backend. Texts are UTF-8.
class SettingsStorage {
 public:
  virtual ~SettingsStorage() = default;

  // Opens the key for reading; false when it does not exist or cannot be read.
  virtual bool OpenForReading() = 0;
  // Each read yields the default when the value is missing or cannot be read in its kind.
  virtual int32_t ReadNumber(const std::string& name, int32_t defaultValue) = 0;
  virtual std::string ReadText(const std::string& name, const std::string& defaultValue) = 0;
  virtual std::string ReadProtectedText(const std::string& name,
                                        const std::string& defaultValue) = 0;

  // Creates or opens the key for writing; false when that is not possible.
  virtual bool OpenForWriting() = 0;
  virtual bool WriteNumber(const std::string& name, int32_t value) = 0;
  virtual bool WriteText(const std::string& name, const std::string& value) = 0;
  virtual bool WriteProtectedText(const std::string& name, const std::string& value) = 0;

  // Writes these numbers and texts on their own, outside a read or a write, and keeps every
  // other stored value as it is, without reading or writing the protected ones (the window's
  // placement at exit must not touch the password). False when the key cannot be opened or
  // stored.
  virtual bool UpdateValues(const std::vector<std::pair<std::string, int32_t>>& numbers,
                            const std::vector<std::pair<std::string, std::string>>& texts) = 0;

  // Why a protected value could not be read or written in the last read or write because a
  // library the system lacks is needed for it (never holds a secret); empty when nothing failed
  // for that reason.
  virtual std::string LastError() const { return {}; }

  // Ends a read or a write. A backend that collects the writes stores them here, and only when
  // every write succeeded; false when storing failed.
  virtual bool Close() = 0;
};
