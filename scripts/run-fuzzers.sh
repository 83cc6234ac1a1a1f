#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 5) on its seed corpus. The second argument is the preset: asan (default; the build
# test.sh has made already, with the core tests beside the fuzzers) or fuzz (optimised, for long
# runs by hand: scripts/run-fuzzers.sh 600 fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-5}
PRESET=${2:-asan}
BUILD="build-${PRESET}"

cmake --preset "${PRESET}" >/dev/null
cmake --build --preset "${PRESET}" -j "$(nproc)"

shopt -s nullglob
targets=(${BUILD}/fuzz/fuzz_*)
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets yet"
  exit 0
fi
for target in "${targets[@]}"; do
  [[ -x "$target" && -f "$target" ]] || continue
  name=$(basename "$target")
  corpus="${BUILD}/corpus/${name}"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${name}"
  echo "--- ${name} for ${SECONDS_EACH}s"
  args=("$corpus")
  [[ -d "$seeds" ]] && args+=("$seeds")
  "$target" -max_total_time="${SECONDS_EACH}" -print_final_stats=0 \
    -artifact_prefix="${BUILD}/${name}-" "${args[@]}" 2>"${BUILD}/${name}.log" ||
    { tail -50 "${BUILD}/${name}.log"; exit 1; }
  grep -E '^#[0-9]+.*DONE' "${BUILD}/${name}.log" | tail -1 || true
done
