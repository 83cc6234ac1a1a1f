#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix and checks the tree, validates the menu entry and
# the AppStream data, builds the Debian package and checks its contents and lintian's verdict.
# Usage: check_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected=(
  bin/tessivo
  bin/tessivo-cli
  share/applications/org.tessivo.Tessivo.desktop
  share/metainfo/org.tessivo.Tessivo.metainfo.xml
  share/icons/hicolor/scalable/apps/tessivo.svg
  share/icons/hicolor/16x16/apps/tessivo.png
  share/icons/hicolor/48x48/apps/tessivo.png
  share/icons/hicolor/256x256/apps/tessivo.png
  share/man/man1/tessivo.1.gz
  share/man/man1/tessivo-cli.1.gz
  share/doc/tessivo/README.md.gz
  share/doc/tessivo/LICENSE
  share/doc/tessivo/copyright
  share/doc/tessivo/changelog.gz
  lib/systemd/system/tessivo-gateway.service
  lib/systemd/user/tessivo-gateway.service
)

echo "--- install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in "${expected[@]}"; do
  [[ -s "$work/prefix/$f" ]] || fail "not installed: $f"
done
[[ -x "$work/prefix/bin/tessivo" && -x "$work/prefix/bin/tessivo-cli" ]] || fail "programs not executable"
# The PNGs are drawn at their sizes, not copies of one picture.
for size in 16 48 256; do
  file "$work/prefix/share/icons/hicolor/${size}x${size}/apps/tessivo.png" |
    grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is not $size pixels"
done
gzip -t "$work/prefix/share/man/man1/tessivo.1.gz" "$work/prefix/share/doc/tessivo/changelog.gz"
# The manual pages name the version they describe.
for page in tessivo tessivo-cli; do
  zcat "$work/prefix/share/man/man1/$page.1.gz" | head -1 | grep -q "\"Tessivo $version\"" ||
    fail "$page.1 does not name version $version"
done
# The installed programs run from the prefix and name the project version.
[[ $("$work/prefix/bin/tessivo" --version) == "tessivo $version" ]] || fail "tessivo --version"
[[ $("$work/prefix/bin/tessivo-cli" --version) == "tessivo-cli $version" ]] || fail "tessivo-cli --version"
[[ $(readlink "$work/prefix/share/doc/tessivo/LICENSE") == /usr/share/common-licenses/GPL-3 ]] ||
  fail "LICENSE does not point at /usr/share/common-licenses/GPL-3"
gzip -t "$work/prefix/share/doc/tessivo/README.md.gz"

echo "--- hardening (readelf)"
for p in tessivo tessivo-cli; do
  binary="$work/prefix/bin/$p"
  segments=$(readelf -lW "$binary")
  dynamic=$(readelf -dW "$binary")
  header=$(readelf -hW "$binary")
  grep -q GNU_RELRO <<<"$segments" || fail "$p: no RELRO segment"
  grep -Eq "BIND_NOW|FLAGS.*NOW" <<<"$dynamic" || fail "$p: not bound at load (BIND_NOW)"
  grep -q "DYN (" <<<"$header" || fail "$p: not position independent"
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q __stack_chk_fail <<<"$symbols" || fail "$p: no stack protector"
done
# The checked variants replace only calls whose buffer size the compiler knows; tessivo-cli
# happens to make none, the window does.
window_symbols=$(readelf --dyn-syms -W "$work/prefix/bin/tessivo")
grep -Eq "__[a-z]+_chk@" <<<"$window_symbols" || fail "tessivo: no fortified C library calls"

echo "--- desktop-file-validate, appstreamcli validate"
desktop-file-validate "$work/prefix/share/applications/org.tessivo.Tessivo.desktop"
appstreamcli validate --no-net "$work/prefix/share/metainfo/org.tessivo.Tessivo.metainfo.xml"

echo "--- systemd-analyze verify"
# The units as installed, pointed at the prefix's program (verify wants it to exist); the
# manual page is not installed on the system, so it is not looked up.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units/system" "$work/units/user" "$work/runtime"
  chmod 700 "$work/runtime"
  for kind in system user; do
    sed "s#/usr/bin/tessivo-cli#$work/prefix/bin/tessivo-cli#" \
      "$work/prefix/lib/systemd/$kind/tessivo-gateway.service" \
      >"$work/units/$kind/tessivo-gateway.service"
  done
  grep -q "^ExecReload=/bin/kill -HUP \$MAINPID" "$work/units/system/tessivo-gateway.service" ||
    fail "the unit does not reload with SIGHUP"
  systemd-analyze verify --man=no "$work/units/system/tessivo-gateway.service" ||
    fail "systemd-analyze verify: system unit"
  XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify --man=no \
    "$work/units/user/tessivo-gateway.service" || fail "systemd-analyze verify: user unit"
else
  echo "systemd-analyze not installed: units not verified"
fi

echo "--- cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/deb/tessivo_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || fail "no package $deb"
[[ $(dpkg-deb -f "$deb" Package) == tessivo ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libqt6widgets6 <<<"$depends" || fail "no dependency on Qt Widgets"
[[ $(dpkg-deb -f "$deb" Homepage) == https://* ]] || fail "no Homepage field"
# The libraries the programs open on first use and run without: recommended, not required.
recommends=$(dpkg-deb -f "$deb" Recommends)
for lib in libsecret-1-0 libmosquitto1 libsodium23; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$recommends" || fail "$lib not recommended: $recommends"
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" && fail "$lib is a dependency: $depends"
done
dpkg-deb -c "$deb" >"$work/contents"
for f in "${expected[@]}"; do
  grep -Eq " \./usr/$f( -> .*)?\$" "$work/contents" || fail "not in the package: /usr/$f"
done
# Stripped: no symbol table left in the programs.
dpkg-deb -x "$deb" "$work/unpacked"
for p in tessivo tessivo-cli; do
  file "$work/unpacked/usr/bin/$p" | grep -q ", stripped" || fail "$p is not stripped"
done
zcat "$work/unpacked/usr/share/doc/tessivo/changelog.gz" | head -1 | grep -q "^tessivo ($version) " ||
  fail "changelog does not start with this version"

echo "--- lintian"
status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v "running with root privileges" "$work/lintian.log" || true
((status == 0)) || fail "lintian reported errors"
echo "package checks passed"
