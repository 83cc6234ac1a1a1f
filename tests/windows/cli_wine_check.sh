#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessivo-cli.exe as a black box under Wine, against the Linux libmodbus server of
# run_with_libmodbus_server.sh: a read's values, a PCAP file under a UTF-8 name given on the
# command line, the exit status and Winsock text of a refused connection, the language taken
# from the system or the registry (HKEY_CURRENT_USER\Software\Tessivo, which only this test
# writes), and `ports` listing a COM port the test adds to HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
set -uo pipefail
wine_run=$1
cli=$2
port=${TESSIVO_LIBMODBUS_PORT:?}
dir=$(mktemp -d)
trap 'rm -rf "${dir}"' EXIT
failures=0
check() {  # name, then a condition that must hold
  local name=$1
  shift
  if "$@"; then echo "ok: ${name}"; else echo "FAILED: ${name}"; failures=$((failures + 1)); fi
}

out=$("${wine_run}" "${cli}" read --tcp "127.0.0.1:${port}" --fc 3 --start 5 --count 3 \
  --pcap "${dir}/Mitschnitt-größe.pcap" | tr -d '\r')
status=$?
check "read exits 0" test "${status}" -eq 0
check "read prints the registers" test "${out}" = $'5 1005\n6 1006\n7 1007'
check "the PCAP file has its UTF-8 name" test -s "${dir}/Mitschnitt-größe.pcap"

key='HKCU\Software\Tessivo'
"${wine_run}" reg delete "${key}" /f >/dev/null 2>&1
# Without settings the language is the system's: Wine takes the user's interface language from
# LANG.
refused=$(LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 "${wine_run}" "${cli}" read --tcp 127.0.0.1:1 --fc 3 \
  --start 0 --count 1 2>&1 >/dev/null)
status=$?
check "a refused connection exits 3" test "${status}" -eq 3
check "and names Winsock's 10061, in German without settings on a German system" \
  grep -q "10061 (Verbindung abgelehnt)" <<<"${refused}"
refused=$(LC_ALL=C LANG=C "${wine_run}" "${cli}" read --tcp 127.0.0.1:1 --fc 3 --start 0 \
  --count 1 2>&1 >/dev/null)
check "in English without settings on an English system" \
  grep -q "10061 (connection refused)" <<<"${refused}"

"${wine_run}" reg add "${key}" /v language /t REG_DWORD /d 1 /f >/dev/null 2>&1
refused=$("${wine_run}" "${cli}" read --tcp 127.0.0.1:1 --fc 3 --start 0 --count 1 2>&1 >/dev/null)
"${wine_run}" reg delete "${key}" /f >/dev/null 2>&1
check "in English with language 1 in the registry" \
  grep -q "10061 (connection refused)" <<<"${refused}"

map='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
"${wine_run}" reg add "${map}" /v '\Device\TessivoTest7' /t REG_SZ /d COM77 /f >/dev/null 2>&1
ports=$("${wine_run}" "${cli}" ports | tr -d '\r')
status=$?
json=$("${wine_run}" "${cli}" ports --format json | tr -d '\r')
"${wine_run}" reg delete "${map}" /v '\Device\TessivoTest7' /f >/dev/null 2>&1
check "ports exits 0" test "${status}" -eq 0
check "ports lists the added COM port with its device" \
  grep -qxF $'COM77\t\\Device\\TessivoTest7' <<<"${ports}"
check "and as JSON" grep -qF '{"name":"COM77","device":"\\Device\\TessivoTest7",' <<<"${json}"

echo "$((10 - failures)) passed, ${failures} failed"
test "${failures}" -eq 0
