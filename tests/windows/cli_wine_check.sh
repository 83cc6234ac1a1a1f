#!/usr/bin/env bash
# tessivo-cli.exe as a black box under Wine, against the Linux libmodbus server of
# run_with_libmodbus_server.sh: a read's values, a PCAP file under a UTF-8 name given on the
# command line, and the exit status and Winsock text of a refused connection.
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

refused=$("${wine_run}" "${cli}" read --tcp 127.0.0.1:1 --fc 3 --start 0 --count 1 2>&1 >/dev/null)
status=$?
check "a refused connection exits 3" test "${status}" -eq 3
check "and names Winsock's 10061" grep -q "10061" <<<"${refused}"

echo "$((5 - failures)) passed, ${failures} failed"
test "${failures}" -eq 0
