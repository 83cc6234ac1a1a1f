#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tessivo.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
if [[ -x build/src/app/tessivo ]]; then
  exec build/src/app/tessivo "$@"
fi
echo "Built. The window is not part of this build yet; run ./test.sh for the tests."
