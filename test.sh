#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, checks the formatting of the C++ files (bookworm's clang-format), builds
# with warnings as errors, and runs every test: the full build with ctest, the core
# tests again under AddressSanitizer+UBSan (built with clang, the fuzz targets beside them) and
# under ThreadSanitizer, a short run of each fuzz target, and the Windows build's core tests under
# Wine. Exits non-zero when any stage fails.
set -uo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh || exit 1

JOBS=${JOBS:-$(nproc)}
# Tests spend most of their time waiting on time-outs, so run more of them than there are cores.
TEST_JOBS=$((JOBS * 2 > 4 ? JOBS * 2 : 4))
FUZZ_SECONDS=${TESSIVO_FUZZ_SECONDS:-5}
failed=()

stage() {
  local name=$1
  shift
  echo "=== ${name} ($(date +%T))"
  if ! "$@"; then
    echo "=== ${name}: FAILED ($(date +%T))"
    failed+=("${name}")
  fi
}

build_and_test() {
  local preset=$1
  shift
  cmake --preset "${preset}" >/dev/null &&
    cmake --build --preset "${preset}" -j "${JOBS}" &&
    ctest --preset "${preset}" -j "${TEST_JOBS}" "$@"
}

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

stage "format" bash scripts/check-format.sh
stage "build and test" build_and_test default
stage "asan+ubsan" build_and_test asan
stage "tsan" build_and_test tsan
stage "fuzz" bash scripts/run-fuzzers.sh "${FUZZ_SECONDS}"
stage "windows (wine)" env JOBS="${JOBS}" bash scripts/windows-tests.sh

if ((${#failed[@]})); then
  echo "FAILED stages: ${failed[*]} ($(date +%T))"
  exit 1
fi
echo "All stages passed. ($(date +%T))"
