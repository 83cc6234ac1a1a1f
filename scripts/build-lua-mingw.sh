#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Lua 5.4 as a static C library for the Windows build (mingw-w64), from Debian bookworm's
# own source (lua5.4), into a cache folder outside the work tree named after a hash of the
# compiler and flags, reused when present:
#   ${XDG_CACHE_HOME:-~/.cache}/tessivo/lua-5.4-mingw-<hash>/{include,lib/liblua.a}
# Usage: build-lua-mingw.sh [--print-prefix]  (prints the folder it uses; with the option it
# builds nothing)
set -euo pipefail
CACHE_ROOT=${XDG_CACHE_HOME:-${HOME}/.cache}/tessivo
MINGW=x86_64-w64-mingw32
CC=${MINGW}-gcc-posix
AR=${MINGW}-ar
CFLAGS=(-O2 -std=gnu99 -DLUA_COMPAT_5_3)
hash=$(printf '%s\n' "${CC}" "${CFLAGS[@]}" lua5.4 | sha256sum | cut -c1-12)
PREFIX=${CACHE_ROOT}/lua-5.4-mingw-${hash}
if [[ ${1:-} == --print-prefix ]]; then
  echo "${PREFIX}"
  exit 0
fi
if [[ -f ${PREFIX}/.complete ]]; then
  echo "${PREFIX}"
  exit 0
fi
mkdir -p "${CACHE_ROOT}"
SUDO=()
[[ $(id -u) -ne 0 ]] && SUDO=(sudo -n)
# apt-get source needs a deb-src entry for bookworm main; added once, in a file of its own.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "build-lua-mingw: adding a deb-src entry for bookworm main" >&2
  "${SUDO[@]}" tee /etc/apt/sources.list.d/tessivo-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  "${SUDO[@]}" apt-get update -qq
fi
work=$(mktemp -d "${CACHE_ROOT}/src-lua5.4.XXXXXX")
trap 'rm -rf "${work}"' EXIT
(cd "${work}" && apt-get source -qq lua5.4 >/dev/null 2>&1)
src=$(find "${work}" -mindepth 1 -maxdepth 1 -type d | head -n1)/src
[[ -f ${src}/lua.h ]] || {
  echo "build-lua-mingw: apt-get source lua5.4 gave no src/lua.h" >&2
  exit 1
}
echo "build-lua-mingw: building Lua for mingw into ${PREFIX}" >&2
obj=${work}/obj
mkdir -p "${obj}"
# The library alone: not the interpreter (lua.c) nor the compiler (luac.c).
for c in "${src}"/*.c; do
  case $(basename "${c}") in lua.c | luac.c) continue ;; esac
  "${CC}" "${CFLAGS[@]}" -c "${c}" -o "${obj}/$(basename "${c}" .c).o"
done
rm -rf "${PREFIX}.tmp"
mkdir -p "${PREFIX}.tmp/include" "${PREFIX}.tmp/lib"
"${AR}" rcs "${PREFIX}.tmp/lib/liblua.a" "${obj}"/*.o
cp "${src}"/{lua.h,luaconf.h,lualib.h,lauxlib.h,lua.hpp} "${PREFIX}.tmp/include/"
touch "${PREFIX}.tmp/.complete"
rm -rf "${PREFIX}"
mv "${PREFIX}.tmp" "${PREFIX}"
echo "${PREFIX}"
