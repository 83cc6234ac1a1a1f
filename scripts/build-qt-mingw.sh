#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libraries the Windows window and its MQTT bridge need, cross-compiled with mingw-w64
# (posix threads) from Debian bookworm's own sources:
#   qt    qt6-base 6.4.2 as static libraries (the version of the host's Qt tools, which the
#         cross-build runs: moc, uic, rcc)
#   mqtt  OpenSSL (DLLs, for TLS) and libmosquitto (DLL, library only) against it
# Each lands in a cache folder outside the work tree, named after a hash of its options, and is
# reused when present, so only the first run on a machine pays for it:
#   ${XDG_CACHE_HOME:-~/.cache}/tessivo/qt-6.4.2-mingw-<hash>
#   ${XDG_CACHE_HOME:-~/.cache}/tessivo/mosquitto-2.0.11-mingw-<hash>  (OpenSSL in the same prefix)
# Usage: build-qt-mingw.sh [qt|mqtt|all] [--print-prefix]
# With --print-prefix it only prints the prefix folder(s) it would use and exits.
# JOBS sets the build's parallelism (default: the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
print_only=0
[[ ${2:-} == --print-prefix ]] && print_only=1
JOBS=${JOBS:-$(nproc)}
CACHE_ROOT=${XDG_CACHE_HOME:-${HOME}/.cache}/tessivo

QT_VERSION=6.4.2
MOSQUITTO_VERSION=2.0.11
MINGW=x86_64-w64-mingw32

# The bundled third-party code, the modules the program does not use off, and the two features the
# Debian source cannot build for Windows here (the wintab header is not in it). OpenGL stays on:
# without it the 6.4.2 Windows platform plugin does not build.
QT_OPTIONS=(
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF
  -DFEATURE_system_png=OFF
  -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF
  -DFEATURE_tabletevent=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_network=OFF
  -DFEATURE_testlib=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
)
# The folder OpenSSL reads its configuration (and the system store of mosquitto's default) from is
# compiled in: the cache's Linux path would name C:\root\... on Windows, a folder any user may
# create. Windows' own place for it instead, writable by administrators only.
OPENSSL_OPTIONS=(mingw64 shared no-tests "--cross-compile-prefix=${MINGW}-"
  "--openssldir=C:/Program Files/Common Files/SSL")
# No threading: the bridge drives each client from its own thread (mosquitto_loop), and the
# Windows build of libmosquitto would want pthreads-win32 for it.
MOSQUITTO_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release
  -DWITH_TLS=ON
  -DWITH_STATIC_LIBRARIES=OFF
  -DWITH_CLIENTS=OFF
  -DWITH_BROKER=OFF
  -DWITH_APPS=OFF
  -DWITH_PLUGINS=OFF
  -DWITH_LIB_CPP=OFF
  -DWITH_CJSON=OFF
  -DWITH_DOCS=OFF
  -DWITH_THREADING=OFF
)

toolchain_text() {
  cat <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER ${MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW} \${TESSIVO_EXTRA_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

options_hash() { printf '%s\n' "$@" "$(toolchain_text)" "$(${MINGW}-g++-posix -dumpversion)" | sha256sum | cut -c1-12; }

QT_PREFIX=${CACHE_ROOT}/qt-${QT_VERSION}-mingw-$(options_hash "${QT_OPTIONS[@]}")
MQTT_PREFIX=${CACHE_ROOT}/mosquitto-${MOSQUITTO_VERSION}-mingw-$(options_hash "${OPENSSL_OPTIONS[@]}" "${MOSQUITTO_OPTIONS[@]}")

if ((print_only)); then
  case ${what} in
  qt) echo "${QT_PREFIX}" ;;
  mqtt) echo "${MQTT_PREFIX}" ;;
  *) printf '%s\n%s\n' "${QT_PREFIX}" "${MQTT_PREFIX}" ;;
  esac
  exit 0
fi

SUDO=()
[[ $(id -u) -ne 0 ]] && SUDO=(sudo -n)

# apt-get source needs a deb-src entry for bookworm main; added once, in a file of its own.
ensure_deb_src() {
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "build-qt-mingw: adding a deb-src entry for bookworm main"
    "${SUDO[@]}" tee /etc/apt/sources.list.d/tessivo-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    "${SUDO[@]}" apt-get update -qq
  fi
}

# Unpacks Debian's source of $1 into $2 (the folder apt-get source creates is moved there).
fetch_source() {
  local package=$1 dest=$2 tmp
  ensure_deb_src
  tmp=$(mktemp -d "${CACHE_ROOT}/src-${package}.XXXXXX")
  (cd "${tmp}" && apt-get source -qq "${package}" >/dev/null)
  local dir
  dir=$(find "${tmp}" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [[ -n ${dir} ]] || {
    echo "build-qt-mingw: apt-get source ${package} gave no folder" >&2
    exit 1
  }
  rm -rf "${dest}"
  mv "${dir}" "${dest}"
  rm -rf "${tmp}"
}

build_qt() {
  if [[ -f ${QT_PREFIX}/.complete ]]; then
    echo "build-qt-mingw: Qt ${QT_VERSION} for mingw found in ${QT_PREFIX}"
    return
  fi
  local work=${QT_PREFIX}.work
  rm -rf "${work}" "${QT_PREFIX}"
  mkdir -p "${work}"
  echo "build-qt-mingw: building Qt ${QT_VERSION} for mingw into ${QT_PREFIX} (once per machine)"
  fetch_source qt6-base "${work}/src"
  toolchain_text >"${work}/toolchain.cmake"
  cmake -G Ninja -S "${work}/src" -B "${work}/build" \
    -DCMAKE_TOOLCHAIN_FILE="${work}/toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="${QT_PREFIX}" "${QT_OPTIONS[@]}" >"${work}/configure.log" 2>&1 || {
    tail -n 40 "${work}/configure.log" >&2
    exit 1
  }
  cmake --build "${work}/build" -j "${JOBS}" >"${work}/build.log" 2>&1 || {
    grep -m 20 -B 2 -A 10 'error' "${work}/build.log" >&2 || tail -n 40 "${work}/build.log" >&2
    exit 1
  }
  cmake --install "${work}/build" >"${work}/install.log" 2>&1
  touch "${QT_PREFIX}/.complete"
  rm -rf "${work}"
}

build_mqtt() {
  if [[ -f ${MQTT_PREFIX}/.complete ]]; then
    echo "build-qt-mingw: libmosquitto and OpenSSL for mingw found in ${MQTT_PREFIX}"
    return
  fi
  local work=${MQTT_PREFIX}.work
  rm -rf "${work}" "${MQTT_PREFIX}"
  mkdir -p "${work}"
  echo "build-qt-mingw: building OpenSSL and libmosquitto for mingw into ${MQTT_PREFIX}"
  fetch_source openssl "${work}/openssl"
  (
    cd "${work}/openssl"
    ./Configure "${OPENSSL_OPTIONS[@]}" --prefix="${MQTT_PREFIX}" --libdir=lib >"${work}/openssl.log" 2>&1 &&
      make -j "${JOBS}" >>"${work}/openssl.log" 2>&1 &&
      make install_sw >>"${work}/openssl.log" 2>&1
  ) || {
    tail -n 40 "${work}/openssl.log" >&2
    exit 1
  }
  fetch_source mosquitto "${work}/mosquitto"
  toolchain_text >"${work}/toolchain.cmake"
  cmake -G Ninja -S "${work}/mosquitto" -B "${work}/build" \
    -DCMAKE_TOOLCHAIN_FILE="${work}/toolchain.cmake" -DTESSIVO_EXTRA_ROOT="${MQTT_PREFIX}" \
    -DOPENSSL_ROOT_DIR="${MQTT_PREFIX}" -DCMAKE_INSTALL_PREFIX="${MQTT_PREFIX}" \
    "${MOSQUITTO_OPTIONS[@]}" >"${work}/mosquitto.log" 2>&1 &&
    cmake --build "${work}/build" -j "${JOBS}" >>"${work}/mosquitto.log" 2>&1 &&
    cmake --install "${work}/build" >>"${work}/mosquitto.log" 2>&1 || {
    tail -n 40 "${work}/mosquitto.log" >&2
    exit 1
  }
  touch "${MQTT_PREFIX}/.complete"
  rm -rf "${work}"
}

mkdir -p "${CACHE_ROOT}"
case ${what} in
qt) build_qt ;;
mqtt) build_mqtt ;;
all)
  build_qt
  build_mqtt
  ;;
*)
  echo "usage: $0 [qt|mqtt|all] [--print-prefix]" >&2
  exit 2
  ;;
esac
