#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows executable under Wine with the prefix of the Windows build (initialised by
# scripts/windows-tests.sh), without Wine's Mono and Gecko parts, which cannot be downloaded here.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-${here}/build-windows/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEDEBUG=${WINEDEBUG:--all}
WINE=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
exec "${WINE}" "$@"
