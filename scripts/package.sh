#!/usr/bin/env bash
# Release archives. tessivo-cli for Windows: build-windows/tessivo-cli-<version>-windows-x64.zip
# with the exe and every DLL it needs that Windows does not bring (none while the C and C++
# runtimes and winpthread are linked in statically; the check below fails the build otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows >/dev/null
cmake --build --preset windows --target tessivo-cli -j "$(nproc)"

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
    echo "package: ${dll} needed by tessivo-cli.exe is nowhere to be found" >&2
    exit 1
  fi
  cp "${found}" "${stage}/tessivo-cli/"
done

zip_file=${PWD}/build-windows/tessivo-cli-${version}-windows-x64.zip
rm -f "${zip_file}"
(cd "${stage}" && zip -q -r "${zip_file}" tessivo-cli)
echo "package: ${zip_file} (extra DLLs: ${needed[*]:-none})"
