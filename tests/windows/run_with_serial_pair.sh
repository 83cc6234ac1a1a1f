#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with two Wine COM ports joined like a null-modem cable: socat makes a linked
# pair of pseudo-terminals, and the Wine prefix's dosdevices name them COM8 and COM9
# (TESSIVO_COM_A, TESSIVO_COM_B). socat is ended by its pid and the links removed afterwards.
set -uo pipefail
prefix=${WINEPREFIX:-$(cd "$(dirname "$0")/../.." && pwd)/build-windows/wineprefix}
dir=$(mktemp -d)
socat -b256 "pty,raw,echo=0,link=${dir}/a" "pty,raw,echo=0,link=${dir}/b" 2>/dev/null &
pid=$!
for _ in $(seq 1 100); do
  [[ -e "${dir}/a" && -e "${dir}/b" ]] && break
  sleep 0.05
done
status=1
holders=()
if [[ -e "${dir}/a" && -e "${dir}/b" ]]; then
  # Each pseudo-terminal is made the controlling terminal of a small session of our own first:
  # the wineserver is a session leader without one and would otherwise take it when it opens
  # the port, and get the hang-up when socat ends.
  for end in a b; do
    setsid --ctty sleep 600 <"${dir}/${end}" >/dev/null 2>&1 &
    holders+=($!)
  done
  sleep 0.1
  mkdir -p "${prefix}/dosdevices"
  ln -sfn "$(readlink -f "${dir}/a")" "${prefix}/dosdevices/com8"
  ln -sfn "$(readlink -f "${dir}/b")" "${prefix}/dosdevices/com9"
  TESSIVO_COM_A=COM8 TESSIVO_COM_B=COM9 "$@"
  status=$?
  rm -f "${prefix}/dosdevices/com8" "${prefix}/dosdevices/com9"
else
  echo "run_with_serial_pair: socat made no pair" >&2
fi
kill "${pid}" "${holders[@]}" 2>/dev/null
wait "${pid}" "${holders[@]}" 2>/dev/null
rm -rf "${dir}"
exit "${status}"
