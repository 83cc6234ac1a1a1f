#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# MQTT of the Windows build under Wine: tessivo-cli.exe polls one structure from the Linux
# libmodbus server of run_with_libmodbus_server.sh and publishes it to a private Linux mosquitto
# on loopback, once plain and once over TLS with a CA file from the registry's settings; a TLS
# connection without the CA file is refused. mosquitto_sub reads what arrived.
set -uo pipefail
wine_run=$1
cli=$2
modbus_port=${TESSIVO_LIBMODBUS_PORT:?}
dir=$(mktemp -d)
broker_pid=
sub_pid=
key='HKCU\Software\Tessivo'
cleanup() {
  [[ -n ${sub_pid} ]] && kill "${sub_pid}" 2>/dev/null
  if [[ -n ${broker_pid} ]]; then
    kill "${broker_pid}" 2>/dev/null
    wait "${broker_pid}" 2>/dev/null
  fi
  "${wine_run}" reg delete "${key}" /f >/dev/null 2>&1
  rm -rf "${dir}"
}
trap cleanup EXIT
failures=0
check() {  # name, then a condition that must hold
  local name=$1
  shift
  if "$@"; then echo "ok: ${name}"; else echo "FAILED: ${name}"; failures=$((failures + 1)); fi
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A CA and a certificate for 127.0.0.1 signed by it.
echo "subjectAltName=IP:127.0.0.1" >"${dir}/san.cnf"
{
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tessivo Test CA" \
    -keyout "${dir}/ca.key" -out "${dir}/ca.crt" &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "${dir}/server.key" \
      -out "${dir}/server.csr" &&
    openssl x509 -req -in "${dir}/server.csr" -CA "${dir}/ca.crt" -CAkey "${dir}/ca.key" \
      -CAcreateserial -days 2 -extfile "${dir}/san.cnf" -out "${dir}/server.crt"
} >/dev/null 2>&1 || {
  echo "openssl could not make the certificates"
  exit 1
}

plain=$(free_port)
tls=$(free_port)
# Started as root, mosquitto would become the user "mosquitto" and lose the test's files.
cat >"${dir}/mosquitto.conf" <<CONF
user $(id -un)
persistence false
log_dest file ${dir}/broker.log
listener ${plain} 127.0.0.1
allow_anonymous true
listener ${tls} 127.0.0.1
cafile ${dir}/ca.crt
certfile ${dir}/server.crt
keyfile ${dir}/server.key
CONF
mosquitto -c "${dir}/mosquitto.conf" >/dev/null 2>&1 &
broker_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/${plain}") 2>/dev/null && break
  sleep 0.05
done

cat >"${dir}/pump.json" <<JSON
{"structures": [{"id": 1, "name": "Pump", "ip": "127.0.0.1", "port": ${modbus_port},
  "unitId": 1, "details": [
  {"id": 1, "name": "Temp", "unit": "°C", "dataType": "UINT16", "registerAddress": 3,
   "functionCode": 3, "scale": 0.1, "warnHigh": 10000, "alarmHigh": 20000},
  {"id": 2, "name": "Flow", "dataType": "UINT16", "registerAddress": 4, "functionCode": 3,
   "warnHigh": 10000, "alarmHigh": 20000}]}]}
JSON

# Plain: the cycles live, and what stays retained.
"${wine_run}" reg add "${key}" /v mqtt_client_id /t REG_SZ /d wine /f >/dev/null 2>&1
mosquitto_sub -h 127.0.0.1 -p "${plain}" -t 'modbus/wine/#' -v -W 60 >"${dir}/live" 2>&1 &
sub_pid=$!
sleep 0.5
err=$("${wine_run}" "${cli}" poll --structure Pump --file "${dir}/pump.json" --interval 100 \
  --cycles 3 --mqtt "tcp://127.0.0.1:${plain}" 2>&1 >/dev/null | tr -d '\r')
status=$?
check "the poll exits 0" test "${status}" -eq 0
check "and says it is connected" grep -q "MQTT: connected" <<<"${err}"
for _ in $(seq 1 100); do
  grep -q "^modbus/wine/status offline" "${dir}/live" && break
  sleep 0.05
done
kill "${sub_pid}" 2>/dev/null
sub_pid=
check "three cycle objects" test "$(grep -c '^modbus/wine/Pump/data {' "${dir}/live")" -eq 3
check "with the scaled value" grep -q '^modbus/wine/Pump/data .*"Temp":100.3' "${dir}/live"
check "the value topics" grep -q '^modbus/wine/Pump/Temp 100.3$' "${dir}/live"
check "the second value" grep -q '^modbus/wine/Pump/Flow 1004$' "${dir}/live"
check "the structure's meta data" grep -q '^modbus/wine/Pump/meta {.*"unit":"°C"' "${dir}/live"
check "online, then offline" test "$(grep '^modbus/wine/status ' "${dir}/live" | cut -d' ' -f2 |
  tr '\n' ' ')" = "online offline "
[[ ${failures} -gt 0 ]] && { echo "${err}"; cat "${dir}/live"; }

# TLS with the CA file of the settings; and without it the broker's certificate is refused.
ca_win=$("${wine_run}" winepath -w "${dir}/ca.crt" 2>/dev/null | tr -d '\r')
"${wine_run}" reg add "${key}" /v mqtt_client_id /t REG_SZ /d winetls /f >/dev/null 2>&1
"${wine_run}" reg add "${key}" /v mqtt_ca_file /t REG_SZ /d "${ca_win}" /f >/dev/null 2>&1
err=$("${wine_run}" "${cli}" poll --structure Pump --file "${dir}/pump.json" --interval 100 \
  --cycles 2 --mqtt "mqtts://127.0.0.1:${tls}" 2>&1 >/dev/null | tr -d '\r')
check "over TLS with the CA file: connected" grep -q "MQTT: connected" <<<"${err}"
retained=$(mosquitto_sub -h 127.0.0.1 -p "${plain}" -t 'modbus/winetls/#' -v --retained-only \
  -W 2 2>/dev/null)
check "and its values arrived" grep -q '^modbus/winetls/Pump/Temp 100.3$' <<<"${retained}"
[[ ${failures} -gt 0 ]] && echo "${err}"
"${wine_run}" reg delete "${key}" /v mqtt_ca_file /f >/dev/null 2>&1
# Cycles enough for the handshake to fail within the run; --fail-on mqtt ends it there.
err=$("${wine_run}" "${cli}" poll --structure Pump --file "${dir}/pump.json" --interval 200 \
  --cycles 50 --fail-on mqtt --mqtt "mqtts://127.0.0.1:${tls}" 2>&1 >/dev/null | tr -d '\r')
status=$?
check "without the CA file: the TLS error" grep -q "MQTT: error: TLS" <<<"${err}"
check "which ends the poll with status 4" test "${status}" -eq 4
[[ ${failures} -gt 0 ]] && echo "${err}"

if ((failures)); then
  echo "${failures} check(s) failed"
  tail -n 20 "${dir}/broker.log"
  exit 1
fi
