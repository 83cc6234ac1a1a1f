#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the `windows` preset (the window, tessivo-cli, the installer and their tests, cross-built
# with mingw-w64, on the Qt, OpenSSL and libmosquitto that scripts/build-qt-mingw.sh builds once
# per machine into the user's cache) and runs its tests under Wine: in a Wine prefix of its own inside build-windows, initialised
# once, whose wineserver is ended afterwards. The test against libmodbus needs the Linux build's
# libmodbus_serve (built here when missing).
set -uo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
export WINEPREFIX=${PWD}/build-windows/wineprefix
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# Lua for the slave's scripts, built once from Debian's source into a cache outside the tree;
# Qt, OpenSSL and libmosquitto for the window and the bridge likewise.
LUA_DIR=$(scripts/build-lua-mingw.sh | tail -n1) || exit 1
JOBS=${JOBS} bash scripts/build-qt-mingw.sh all || exit 1
cmake --preset windows -DTESSIVO_LUA_DIR="${LUA_DIR}" >/dev/null || exit 1
cmake --build --preset windows -j "${JOBS}" || exit 1
if [[ ! -x build/tests/libmodbus_serve ]]; then
  { cmake --preset default >/dev/null && cmake --build build -j "${JOBS}" --target libmodbus_serve; } ||
    exit 1
fi

# One X screen for the tests that draw (tests/windows/run_on_screen.sh), ended below by its pid:
# Wine ties its desktop process to the screen of the first program the server starts.
xvfb_pid=
if command -v Xvfb >/dev/null; then
  display_file=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"${display_file}" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [[ -s ${display_file} ]] && break
    sleep 0.05
  done
  export TESSIVO_XVFB_DISPLAY=":$(head -n1 "${display_file}")"
  # Every Wine process of the stage on it, so that the desktop process is started on it.
  export DISPLAY=${TESSIVO_XVFB_DISPLAY}
  rm -f "${display_file}"
fi
# After the screen: the desktop process that initialising starts stays tied to it.
if [[ ! -f "${WINEPREFIX}/system.reg" ]]; then
  echo "windows-tests: initialising the Wine prefix"
  scripts/wine-run.sh wineboot --init >/dev/null 2>&1
fi
# The prefix's own wineserver, started now and ended below: one server for every test, instead
# of one start-up per test executable.
"${WINESERVER}" --persistent=30
# One program first, alone: the first processes of a fresh server start Wine's services, and
# several test programs starting at that moment wait half a minute for them.
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1
status=0
ctest --preset windows -j "${JOBS}" "$@" || status=$?
"${WINESERVER}" --kill
[[ -n ${xvfb_pid} ]] && kill "${xvfb_pid}" 2>/dev/null
exit "${status}"
