#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The one list of Debian packages Tessivo needs to build, run and test.
# Installs only what is missing, without asking; as root directly, otherwise through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # peers and readers used by the interop tests and benchmarks
  libmodbus-dev socat tshark libpcap-dev nlohmann-json3-dev
  # pymodbus as a second independent master (the slave's allow-list and read-only tests) and
  # as master and slave for the device, file and mask-write codes; pyserial for its RTU on a pty
  python3-pymodbus python3-serial
  # capinfos, which the capture tests run beside tshark (tshark pulls it in today)
  wireshark-common
  # Lua 5.4 for the slave simulator's scripts (the Windows build builds it from Debian's source,
  # scripts/build-lua-mingw.sh)
  liblua5.4-dev
  # the MQTT bridge's client library, and a broker, its clients and openssl for its tests
  libmosquitto-dev mosquitto mosquitto-clients openssl
  # Modbus/TCP Security: OpenSSL's headers (libssl is opened at run time, like libmosquitto)
  libssl-dev
  # settings: secret store and its fallback, and a private Secret Service for the tests
  libsecret-1-dev libsodium-dev gnome-keyring dbus-daemon dbus-bin
  # user interface (Qt Charts only for bench_trend's QLineSeries peer)
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev xvfb
  # Qt's own texts (standard buttons, file dialogs) in German
  qt6-translations-l10n
  # a German locale, so tests can prove number formatting ignores it
  locales
  # installing and packaging: the icon's PNG sizes, the Debian package and its checks
  librsvg2-bin dpkg-dev fakeroot file lintian desktop-file-utils appstream
  # systemd-analyze, which checks the gateway's units
  systemd
  # the Windows build: mingw-w64 (posix threads), GoogleTest's sources for the target, Wine to
  # run its tests and Wine's own fonts for the window's, zip for the release archive, NSIS for
  # the installer; dpkg-dev's dpkg-source unpacks the Debian sources scripts/build-qt-mingw.sh
  # cross-builds (Qt, OpenSSL, libmosquitto)
  g++-mingw-w64-x86-64-posix googletest wine64 fonts-wine zip nsis
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "installed" ]] || missing+=("$p")
done

SUDO=()
if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo -n); fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# de_DE.UTF-8 for the locale-independence tests
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "install-deps: generating de_DE.UTF-8"
  if [[ -f /etc/locale.gen ]] && ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'de_DE.UTF-8 UTF-8' | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${SUDO[@]}" locale-gen >/dev/null
fi
