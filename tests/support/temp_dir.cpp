// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

// Makes a uniquely named directory with mkdtemp, which overwrites the X's in the pattern's own
// buffer, so path_ is taken from it afterwards.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessivo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}
