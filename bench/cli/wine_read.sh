#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Informative: what Wine costs tessivo-cli. `tessivo-cli.exe read` of 10 holding registers under
# Wine, the Linux `tessivo-cli read` and libmodbus' own minimal reader (bench_cli_libmodbus_read),
# each started N times (default 100), alternating, against one libmodbus server
# (tests/libmodbus_serve) on loopback. Whole-process wall time, start to exit, in ms.
#
#   bench/cli/wine_read.sh [N]            needs build/ (default preset) and build-windows/
#   taskset -c 2 bench/cli/wine_read.sh   every process on one CPU; taskset -c 2,3 for two
#
# The Wine prefix's server is kept running for the whole run (as it would be on a desktop that
# runs Wine programs), so the figures are those of a started Wine, not of its first start.
set -euo pipefail
cd "$(dirname "$0")/../.."
N=${1:-100}
linux_cli=build/src/cli/tessivo-cli
libmodbus_read=build/bench/cli/bench_cli_libmodbus_read
server=build/tests/libmodbus_serve
windows_cli=build-windows/src/cli/tessivo-cli.exe
for f in "${linux_cli}" "${libmodbus_read}" "${server}" "${windows_cli}"; do
  [[ -x "${f}" ]] || { echo "wine_read: ${f} is missing; build both presets first" >&2; exit 1; }
done

export WINEPREFIX=${PWD}/build-windows/wineprefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[[ -f "${WINEPREFIX}/system.reg" ]] || scripts/wine-run.sh wineboot --init >/dev/null 2>&1
"${WINESERVER}" --persistent=60

dir=$(mktemp -d)
mkfifo "${dir}/in"
"${server}" <"${dir}/in" >"${dir}/port" &
server_pid=$!
exec 3>"${dir}/in"
cleanup() {
  exec 3>&-
  kill "${server_pid}" 2>/dev/null || true
  wait "${server_pid}" 2>/dev/null || true
  "${WINESERVER}" --kill || true
  rm -rf "${dir}"
}
trap cleanup EXIT
port=""
for _ in $(seq 1 100); do
  port=$(head -n1 "${dir}/port" 2>/dev/null || true)
  [[ -n "${port}" ]] && break
  sleep 0.05
done
[[ -n "${port}" ]] || { echo "wine_read: no server port" >&2; exit 1; }

args=(read --tcp "127.0.0.1:${port}" --fc 3 --start 0 --count 10)
# One run of each first, checked: all three must read the same ten values.
expected=$("${libmodbus_read}" "${port}" | awk '{print $2}' | tr '\n' ' ')
for cmd in "${linux_cli}" "scripts/wine-run.sh ${windows_cli}"; do
  got=$(${cmd} "${args[@]}" | tr -d '\r' | grep -oE '[0-9]+$' | tr '\n' ' ')
  [[ "${got}" == "${expected}" ]] || { echo "wine_read: ${cmd} read '${got}', libmodbus '${expected}'" >&2; exit 1; }
done

time_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
: >"${dir}/linux"; : >"${dir}/wine"; : >"${dir}/libmodbus"
for _ in $(seq 1 "${N}"); do
  time_ms "${libmodbus_read}" "${port}" >>"${dir}/libmodbus"
  time_ms "${linux_cli}" "${args[@]}" >>"${dir}/linux"
  time_ms scripts/wine-run.sh "${windows_cli}" "${args[@]}" >>"${dir}/wine"
done

stats() {  # median and mean of microseconds, printed in ms
  sort -n "$1" | awk '{v[NR]=$1; s+=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2;
    printf "median %8.2f  mean %8.2f", m/1000, s/NR/1000}'
}
median() { sort -n "$1" | awk '{v[NR]=$1} END {print (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}'; }
echo "tessivo-cli read of 10 registers, ${N} starts each, CPUs: $(taskset -pc $$ | sed 's/.*: //')"
echo "  libmodbus reader (Linux)   $(stats "${dir}/libmodbus")"
echo "  tessivo-cli (Linux)        $(stats "${dir}/linux")"
echo "  tessivo-cli.exe (Wine)     $(stats "${dir}/wine")"
awk -v w="$(median "${dir}/wine")" -v l="$(median "${dir}/linux")" -v m="$(median "${dir}/libmodbus")" \
  'BEGIN {printf "  medians: Wine / Linux %.1f, Linux / libmodbus %.2f\n", w/l, l/m}'
