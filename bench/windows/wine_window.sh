#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Informative: what Wine costs the window. tessivo.exe's real start-up under Wine (win_start_probe,
# built by the `windows` preset) to its first paint, against the Linux build's (bench_start_probe),
# each started N times (default 20), alternating, on one private X screen (Xvfb); then each makes
# R hand reads (default 200) of one holding register from a libmodbus server on loopback, timed
# from the click to the value in the data table. Prints medians in ms.
#
#   bench/windows/wine_window.sh [N] [R]            needs build/ and build-windows/
#   taskset -c 2 bench/windows/wine_window.sh       every process on one CPU; -c 2,3 for two
#
# The Wine prefix's server is kept running for the whole run, so the figures are those of a
# started Wine, not of its first start (Wine's costs are not those of Windows either).
set -euo pipefail
cd "$(dirname "$0")/../.."
N=${1:-20}
R=${2:-200}
linux_probe=build/bench/bench_start_probe
windows_probe=build-windows/tests/windows/win_start_probe.exe
server=build/tests/libmodbus_serve
for f in "${linux_probe}" "${server}" "${windows_probe}"; do
  [[ -x "${f}" ]] || { echo "wine_window: ${f} is missing; build both presets first" >&2; exit 1; }
done

export WINEPREFIX=${PWD}/build-windows/wineprefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[[ -f "${WINEPREFIX}/system.reg" ]] || scripts/wine-run.sh wineboot --init >/dev/null 2>&1

dir=$(mktemp -d)
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"${dir}/display" 2>/dev/null &
xvfb_pid=$!
mkfifo "${dir}/in"
"${server}" <"${dir}/in" >"${dir}/port" &
server_pid=$!
exec 3>"${dir}/in"
cleanup() {
  exec 3>&-
  kill "${server_pid}" 2>/dev/null || true
  wait "${server_pid}" 2>/dev/null || true
  "${WINESERVER}" --kill || true
  kill "${xvfb_pid}" 2>/dev/null || true
  rm -rf "${dir}"
}
trap cleanup EXIT
for _ in $(seq 1 100); do
  [[ -s "${dir}/display" && -s "${dir}/port" ]] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "${dir}/display")"
port=$(head -n1 "${dir}/port")
"${WINESERVER}" --persistent=60
scripts/wine-run.sh cmd /c exit >/dev/null 2>&1

# The output through a file: Wine's desktop process inherits it and would hold a pipe open.
run() {  # command...: prints the wall time in ms; the output in ${dir}/out
  local t0 t1
  t0=$(date +%s%N)
  "$@" >"${dir}/out" 2>&1
  t1=$(date +%s%N)
  grep -q '^painted' "${dir}/out" || { echo "wine_window: $* did not paint" >&2; cat "${dir}/out" >&2; exit 1; }
  echo $(((t1 - t0) / 1000))
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

: >"${dir}/linux_start"
: >"${dir}/wine_start"
for _ in $(seq 1 "${N}"); do
  QT_QPA_PLATFORM=xcb run "${linux_probe}" >>"${dir}/linux_start"
  run scripts/wine-run.sh "${windows_probe}" >>"${dir}/wine_start"
done
QT_QPA_PLATFORM=xcb run "${linux_probe}" --read "${port}" "${R}" >/dev/null
grep -E '^[0-9]+$' "${dir}/out" >"${dir}/linux_read"
run scripts/wine-run.sh "${windows_probe}" --read "${port}" "${R}" >/dev/null
tr -d '\r' <"${dir}/out" | grep -E '^[0-9]+$' >"${dir}/wine_read"

ls_=$(median <"${dir}/linux_start")
ws=$(median <"${dir}/wine_start")
lr=$(median <"${dir}/linux_read")
wr=$(median <"${dir}/wine_read")
awk -v ls="${ls_}" -v ws="${ws}" -v lr="${lr}" -v wr="${wr}" -v n="${N}" -v r="${R}" 'BEGIN {
  printf "start to first paint (median of %d, ms): Wine %.1f, Linux %.1f, ratio %.2f\n", n, ws / 1000, ls / 1000, ws / ls
  printf "hand read into the table (median of %d, ms): Wine %.3f, Linux %.3f, ratio %.2f\n", r, wr / 1000, lr / 1000, wr / lr
}'
