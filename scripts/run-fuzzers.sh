#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 5) on its seed corpus. Longer by hand: scripts/run-fuzzers.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-5}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

shopt -s nullglob
targets=(build-fuzz/fuzz/fuzz_*)
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets yet"
  exit 0
fi
for target in "${targets[@]}"; do
  [[ -x "$target" && -f "$target" ]] || continue
  name=$(basename "$target")
  corpus="build-fuzz/corpus/${name}"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${name}"
  echo "--- ${name} for ${SECONDS_EACH}s"
  args=("$corpus")
  [[ -d "$seeds" ]] && args+=("$seeds")
  "$target" -max_total_time="${SECONDS_EACH}" -print_final_stats=0 \
    -artifact_prefix="build-fuzz/${name}-" "${args[@]}" 2>"build-fuzz/${name}.log" ||
    { tail -50 "build-fuzz/${name}.log"; exit 1; }
  grep -E '^#[0-9]+.*DONE' "build-fuzz/${name}.log" | tail -1 || true
done
