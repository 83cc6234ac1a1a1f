#!/usr/bin/env bash
# Builds the release packages into dist/: the Debian package (tessivo_<version>_<arch>.deb)
# from a Release build in build-release/, checked with lintian.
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
