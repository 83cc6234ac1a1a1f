#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that every C++ file git tracks is formatted as .clang-format says, with Debian bookworm's
# clang-format (14), so that the verdict does not move with the version. Lists the files that
# differ and exits 1; `scripts/check-format.sh --fix` formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
if ! command -v "${CLANG_FORMAT}" >/dev/null; then
  echo "check-format: ${CLANG_FORMAT} not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
if [[ ${1:-} == --fix ]]; then
  "${CLANG_FORMAT}" -i "${files[@]}"
  exit 0
fi

unformatted=()
for f in "${files[@]}"; do
  "${CLANG_FORMAT}" "$f" | cmp -s - "$f" || unformatted+=("$f")
done
if ((${#unformatted[@]})); then
  echo "check-format: not formatted as .clang-format says (scripts/check-format.sh --fix):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
