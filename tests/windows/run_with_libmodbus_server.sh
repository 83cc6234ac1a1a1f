#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with a Linux libmodbus TCP slave on loopback: its port in
# TESSIVO_LIBMODBUS_PORT. The server ends when its standard input closes, and is ended by its
# pid in any case.
set -uo pipefail
server=$1
shift
if [[ ! -x "${server}" ]]; then
  echo "run_with_libmodbus_server: ${server} is missing (build the Linux tests first)" >&2
  exit 1
fi
dir=$(mktemp -d)
mkfifo "${dir}/in"
"${server}" <"${dir}/in" >"${dir}/port" &
pid=$!
exec 3>"${dir}/in"  # holds the server's standard input open
port=""
for _ in $(seq 1 100); do
  port=$(head -n1 "${dir}/port" 2>/dev/null)
  [[ -n "${port}" ]] && break
  sleep 0.05
done
status=1
if [[ -n "${port}" ]]; then
  TESSIVO_LIBMODBUS_PORT=${port} "$@"
  status=$?
else
  echo "run_with_libmodbus_server: the server gave no port" >&2
fi
exec 3>&-
kill "${pid}" 2>/dev/null
wait "${pid}" 2>/dev/null
rm -rf "${dir}"
exit "${status}"
