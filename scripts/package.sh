#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the release packages into dist/:
# - the Debian package (tessivo_<version>_<arch>.deb) from a Release build in build-release/,
#   checked with lintian;
# - tessivo-cli for Windows, tessivo-cli-<version>-windows-x64.zip, with the exe and every DLL it
#   needs that Windows does not bring (none while the C and C++ runtimes and winpthread are
#   linked in statically; the check below fails the build otherwise).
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

cmake --preset windows -DTESSIVO_LUA_DIR="$(scripts/build-lua-mingw.sh | tail -n1)" >/dev/null
cmake --build --preset windows --target tessivo-cli -j "${JOBS}"

exe=build-windows/src/cli/tessivo-cli.exe
version=$(sed -n 's/^project(Tessivo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
objdump=x86_64-w64-mingw32-objdump

# The DLLs the exe imports, less those every Windows has.
system_dlls='^(kernel32|user32|advapi32|ws2_32|crypt32|shell32|ole32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$'
needed=()
while read -r dll; do
  if ! grep -qiE "${system_dlls}" <<<"${dll}"; then needed+=("${dll}"); fi
done < <("${objdump}" -p "${exe}" | sed -n 's/^\s*DLL Name: //p')

stage=$(mktemp -d)
trap 'rm -rf "${stage}"' EXIT
mkdir "${stage}/tessivo-cli"
cp "${exe}" "${stage}/tessivo-cli/"
for dll in "${needed[@]}"; do
  found=$(find /usr/lib/gcc/x86_64-w64-mingw32 /usr/x86_64-w64-mingw32 -iname "${dll}" | head -n1)
  if [[ -z "${found}" ]]; then
    echo "package.sh: ${dll} needed by tessivo-cli.exe is nowhere to be found" >&2
    exit 1
  fi
  cp "${found}" "${stage}/tessivo-cli/"
done

zip_file=${PWD}/dist/tessivo-cli-${version}-windows-x64.zip
rm -f "${zip_file}"
(cd "${stage}" && zip -q -r "${zip_file}" tessivo-cli)
echo "package.sh: ${zip_file} (extra DLLs: ${needed[*]:-none})"
