#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessivo.exe as a black box under Wine: --version and --help answered on the console, the
# language taken from the user's settings in the registry (HKEY_CURRENT_USER\Software\Tessivo,
# as tessivo-cli reads them), and the window's start to its first paint on a screen (Xvfb,
# Wine's own display driver).
set -uo pipefail
wine_run=$1
exe=$2
probe=$3
version=$4
failures=0
check() {  # name, then a condition that must hold
  local name=$1
  shift
  if "$@"; then echo "ok: ${name}"; else echo "FAILED: ${name}"; failures=$((failures + 1)); fi
}

out=$("${wine_run}" "${exe}" --version | tr -d '\r')
check "--version names the program and its version" test "${out}" = "tessivo ${version}"

key='HKCU\Software\Tessivo'
"${wine_run}" reg delete "${key}" /f >/dev/null 2>&1
"${wine_run}" reg add "${key}" /v language /t REG_DWORD /d 0 /f >/dev/null 2>&1
out=$("${wine_run}" "${exe}" --help | tr -d '\r')
check "--help in German with language 0 in the registry" grep -q "Zeigt diese Optionen." <<<"${out}"
check "and its description with umlauts intact" grep -q "Prüfung von Modbus" <<<"${out}"
"${wine_run}" reg add "${key}" /v language /t REG_DWORD /d 1 /f >/dev/null 2>&1
out=$("${wine_run}" "${exe}" --help | tr -d '\r')
check "--help in English with language 1" grep -q "Shows these options." <<<"${out}"
"${wine_run}" reg delete "${key}" /f >/dev/null 2>&1

# The first paint of the real start-up, in German, on a screen.
"${wine_run}" reg add "${key}" /v language /t REG_DWORD /d 0 /f >/dev/null 2>&1
out=$("$(dirname "$0")/run_on_screen.sh" "${wine_run}" "${probe}" | tr -d '\r')
check "the window paints on a screen" grep -q "^painted$" <<<"${out}"
"${wine_run}" reg delete "${key}" /f >/dev/null 2>&1

if ((failures)); then
  echo "${failures} check(s) failed"
  exit 1
fi
