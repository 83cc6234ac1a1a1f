#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the release packages into dist/:
# - the Debian package (tessivo_<version>_<arch>.deb) from a Release build in build-release/,
#   checked with lintian;
# - for Windows, tessivo-<version>-setup.exe (NSIS) and tessivo-<version>-windows-x64.zip for
#   those who want no installer: the window, tessivo-cli, the MQTT DLLs, LICENSE, README, the
#   copyright file, the written offer of the source and the libraries' copyright statements.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSIVO_BUILD_TESTS=OFF \
  -DTESSIVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j "${JOBS}"
mkdir -p dist
(cd build-release && cpack -G DEB -B "$PWD/../dist")
rm -rf dist/_CPack_Packages
deb=$(ls -t dist/tessivo_*.deb | head -1)
lintian --fail-on error "$deb"
echo "package.sh: $deb"

# Windows: the installation gathered by the `windows` preset (packaging/windows), zipped as it is,
# and its NSIS installer. Every DLL the programs import must be one that Windows brings or one
# staged beside them (the C and C++ runtimes, Qt and Lua are linked in statically).
bash scripts/build-qt-mingw.sh all
cmake --preset windows -DTESSIVO_LUA_DIR="$(scripts/build-lua-mingw.sh | tail -n1)" >/dev/null
cmake --build --preset windows --target tessivo_installer -j "${JOBS}"

version=$(sed -n 's/^project(Tessivo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=build-windows/stage/Tessivo
objdump=x86_64-w64-mingw32-objdump
system_dlls='^(kernel32|user32|gdi32|advapi32|ws2_32|crypt32|shell32|ole32|oleaut32|comdlg32|imm32|winmm|version|netapi32|userenv|uxtheme|dwmapi|d3d9|d3d11|dxgi|d2d1|dwrite|shcore|shlwapi|winspool|wtsapi32|setupapi|mpr|authz|msvcrt|ucrtbase|opengl32|api-ms-win-.*)\.dll$'
for exe in "${stage}"/*.exe "${stage}"/*.dll; do
  while read -r dll; do
    if ! grep -qiE "${system_dlls}" <<<"${dll}" && [[ ! -f ${stage}/${dll} ]]; then
      echo "package.sh: ${dll} needed by ${exe##*/} is not in the installation" >&2
      exit 1
    fi
  done < <("${objdump}" -p "${exe}" | sed -n 's/^\s*DLL Name: //p')
done

zip_file=${PWD}/dist/tessivo-${version}-windows-x64.zip
rm -f "${zip_file}"
(cd "$(dirname "${stage}")" && zip -q -r "${zip_file}" Tessivo)
cp "build-windows/tessivo-${version}-setup.exe" dist/
echo "package.sh: ${zip_file}"
echo "package.sh: dist/tessivo-${version}-setup.exe"
