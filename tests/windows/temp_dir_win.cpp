// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <random>
#include <stdexcept>
#include <system_error>

#include "support/temp_dir.hpp"

// Creates a new directory for each TempDir under the system's temporary path and removes the whole
// tree when the object ends.
TempDir::TempDir() {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / (L"tessivo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(random()));
    // Fails if the name already exists, so a clash leads to another random number.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("CreateDirectoryW failed");
}

TempDir::~TempDir() {
  std::error_code ec;
  // With the error_code overload a failed removal does not throw from the destructor.
  std::filesystem::remove_all(path_, ec);
}
