#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on an X screen of its own, with Qt on its Windows platform under Wine (see
# tests/ui/qt_environment.cpp): the stage's Xvfb when scripts/windows-tests.sh started one
# (TESSIVO_XVFB_DISPLAY), else a private one. The output goes through a file: Wine's desktop
# process, started for the screen, inherits it and would hold a pipe open after the command ends.
set -uo pipefail
out=$(mktemp)
export TESSIVO_QPA_PLATFORM=windows
if [[ -n ${TESSIVO_XVFB_DISPLAY:-} ]]; then
  DISPLAY=${TESSIVO_XVFB_DISPLAY} timeout 240 "$@" >"${out}" 2>&1
else
  timeout 240 xvfb-run -a -s "-screen 0 1280x1024x24" "$@" >"${out}" 2>&1
fi
status=$?
cat "${out}"
rm -f "${out}"
exit "${status}"
