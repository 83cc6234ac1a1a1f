#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and starts Tessivo.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
if [[ -x build/src/app/tessivo ]]; then
  # Without a display Qt would stop with its platform-plugin error; say how to run it instead.
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "Built. There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the"
    echo "window cannot open. Run it on a virtual display:"
    echo "    xvfb-run -a -s '-screen 0 1280x1024x24' build/src/app/tessivo"
    echo "or without any display (nothing is shown):"
    echo "    QT_QPA_PLATFORM=offscreen build/src/app/tessivo"
    exit 0
  fi
  exec build/src/app/tessivo "$@"
fi
echo "Built, but build/src/app/tessivo is missing; run ./test.sh for the tests."
