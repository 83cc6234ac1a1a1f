#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Modbus/TCP Security of the Windows build under Wine, against the Linux build on loopback:
# tessivo-cli.exe reads registers as TLS master from a Linux `tessivo-cli serve --tls`, a slave
# from a CA it does not trust is refused in words, and the other way round a Linux master reads
# from `tessivo-cli.exe serve --tls`. The certificates are made here with openssl.
set -uo pipefail
wine_run=$1
cli_exe=$2
cli_linux=$3
dir=$(mktemp -d)
serve_pid=
stop_serve() {
  if [[ -n ${serve_pid} ]]; then
    kill "${serve_pid}" 2>/dev/null
    wait "${serve_pid}" 2>/dev/null
    serve_pid=
  fi
}
trap 'stop_serve; rm -rf "${dir}"' EXIT
failures=0
check() {  # name, then a condition that must hold
  local name=$1
  shift
  if "$@"; then echo "ok: ${name}"; else echo "FAILED: ${name}"; failures=$((failures + 1)); fi
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Waits until the serve's log names its listener; the serve writes it once it listens.
wait_serving() {
  for _ in $(seq 1 400); do
    grep -q "serving unit 1 on .*, TLS" "$1" 2>/dev/null && return 0
    kill -0 "${serve_pid}" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Two CAs; the slave's and the master's certificates are signed by the first.
cert() {  # name, CA, extensions
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$1" \
    -keyout "${dir}/$1.key" -out "${dir}/$1.csr" &&
    printf '%b' "$3" >"${dir}/$1.ext" &&
    openssl x509 -req -in "${dir}/$1.csr" -CA "${dir}/$2.crt" -CAkey "${dir}/$2.key" \
      -CAcreateserial -days 2 -extfile "${dir}/$1.ext" -out "${dir}/$1.crt"
}
{
  for ca in ca other-ca; do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=Tessivo Test ${ca}" -keyout "${dir}/${ca}.key" -out "${dir}/${ca}.crt" || exit 1
  done
  cert server ca 'extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n' &&
    cert master ca 'extendedKeyUsage=clientAuth\n'
} >/dev/null 2>&1 || {
  echo "openssl could not make the certificates"
  exit 1
}
win() { "${wine_run}" winepath -w "${dir}/$1" 2>/dev/null | tr -d '\r'; }
echo '{"holding":{"0":[1000,1001,65535]}}' >"${dir}/values.json"

# Linux slave, Windows master.
port=$(free_port)
"${cli_linux}" serve --tls --listen "127.0.0.1:${port}" --values "${dir}/values.json" \
  --ca "${dir}/ca.crt" --cert "${dir}/server.crt" --key "${dir}/server.key" \
  >"${dir}/serve.out" 2>"${dir}/serve.err" &
serve_pid=$!
if ! wait_serving "${dir}/serve.err"; then
  echo "the Linux serve --tls did not start"
  cat "${dir}/serve.err"
  exit 1
fi
out=$("${wine_run}" "${cli_exe}" read --tls "127.0.0.1:${port}" --fc 3 --start 0 --count 3 \
  --ca "$(win ca.crt)" --cert "$(win master.crt)" --key "$(win master.key)" 2>"${dir}/read.err" |
  tr -d '\r')
status=$?
check "the Windows master reads over TLS" test "${out}" = $'0 1000\n1 1001\n2 65535'
check "and exits 0" test "${status}" -eq 0
check "the Linux slave saw its certificate" grep -q "TLS master /CN=master" "${dir}/serve.err"
[[ ${failures} -gt 0 ]] && cat "${dir}/read.err"
# A slave certificate from a CA this master does not trust: refused, in words, in both languages
# (without settings Wine takes the interface language from LANG). The slave sends its CA along
# with its certificate (OpenSSL builds the chain from its trust store), so the chain ends in a
# self-signed certificate this master does not know.
for lang in en de; do
  case ${lang} in
    en) locale=C want="TLS connection failed: certificate verify failed: self-signed certificate in certificate chain" ;;
    de) locale=de_DE.UTF-8 want="TLS-Verbindung fehlgeschlagen: Zertifikatsprüfung fehlgeschlagen: selbstsigniertes Zertifikat in der Zertifikatskette" ;;
  esac
  err=$(LC_ALL=${locale} LANG=${locale} "${wine_run}" "${cli_exe}" read --tls "127.0.0.1:${port}" --fc 3 \
    --start 0 --count 1 --ca "$(win other-ca.crt)" --cert "$(win master.crt)" \
    --key "$(win master.key)" 2>&1 >/dev/null | tr -d '\r')
  status=$?
  check "untrusted slave refused (${lang})" grep -qF "${want}" <<<"${err}"
  check "with a failing status (${lang})" test "${status}" -ne 0
  [[ ${failures} -gt 0 ]] && echo "${err}"
done
stop_serve

# Windows slave, Linux master.
port=$(free_port)
"${wine_run}" "${cli_exe}" serve --tls --listen "127.0.0.1:${port}" \
  --values "$(win values.json)" --ca "$(win ca.crt)" --cert "$(win server.crt)" \
  --key "$(win server.key)" >"${dir}/wserve.out" 2>"${dir}/wserve.err" &
serve_pid=$!
if wait_serving "${dir}/wserve.err"; then
  out=$("${cli_linux}" read --tls "127.0.0.1:${port}" --fc 3 --start 1 --count 2 \
    --ca "${dir}/ca.crt" --cert "${dir}/master.crt" --key "${dir}/master.key" 2>"${dir}/read.err")
  status=$?
  check "the Linux master reads from the Windows slave" test "${out}" = $'1 1001\n2 65535'
  check "and exits 0" test "${status}" -eq 0
  [[ ${failures} -gt 0 ]] && cat "${dir}/read.err"
  # A master without a certificate from the slave's CA is turned away by the Windows slave.
  err=$("${cli_linux}" read --tls "127.0.0.1:${port}" --fc 3 --start 0 --count 1 \
    --ca "${dir}/ca.crt" --cert "${dir}/other-ca.crt" --key "${dir}/other-ca.key" 2>&1 >/dev/null)
  status=$?
  check "a master from another CA is refused" test "${status}" -ne 0
  check "and told so" grep -qF "the peer does not trust our certificate (unknown CA)" <<<"${err}"
  check "and the Windows slave logs why" grep -q "certificate verify failed" "${dir}/wserve.err"
  [[ ${failures} -gt 0 ]] && { echo "${err}"; cat "${dir}/wserve.err"; }
else
  check "the Windows serve --tls starts" false
  cat "${dir}/wserve.err"
fi
stop_serve

if ((failures)); then
  echo "${failures} check(s) failed"
  exit 1
fi
