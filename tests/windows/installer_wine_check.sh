#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installer under Wine, silently (/S) with tessivo-cli on the PATH (/PATH), into a folder of
# its own: every staged file in place, the Start menu entries, the entry in the list of programs
# and the PATH; the installed programs start; then the uninstaller (/S) removes every file, the
# entries and the PATH again. Only this test writes those keys.
set -uo pipefail
wine_run=$1
setup=$2
files=$3
version=$4
here=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${WINEPREFIX:-${here}/build-windows/wineprefix}
name=tessivo-install-test-$$
win_dir="C:\\${name}"
dir=${prefix}/drive_c/${name}
failures=0
check() {  # name, then a condition that must hold
  local name=$1
  shift
  if "$@"; then echo "ok: ${name}"; else echo "FAILED: ${name}"; failures=$((failures + 1)); fi
}
reg_value() {  # key, value: the value's data, empty when missing
  "${wine_run}" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessivo'
start_menu() {
  find "${prefix}/drive_c/users" -path '*/Start Menu/Programs/Tessivo/*' -name '*.lnk' 2>/dev/null
}
trap 'rm -rf "${dir}"' EXIT

path_before=$(reg_value 'HKCU\Environment' Path)
"${wine_run}" "${setup}" /S /PATH "/D=${win_dir}"
check "the silent install exits 0" test $? -eq 0
missing=0
while read -r f; do
  [[ -n ${f} && -f ${dir}/${f} ]] || {
    echo "missing: ${f}"
    missing=$((missing + 1))
  }
done <"${files}"
check "every staged file is installed" test "${missing}" -eq 0
check "and the uninstaller" test -f "${dir}/uninstall.exe"
check "the licence is the GPL" grep -q "GNU GENERAL PUBLIC LICENSE" "${dir}/LICENSE.txt"
check "the written offer of the source is there" grep -q "Written offer" "${dir}/SOURCE-OFFER.txt"
links=$(start_menu)
check "the Start menu has the window" grep -q "/Tessivo.lnk$" <<<"${links}"
check "and the command-line prompt" grep -q "/Tessivo command line.lnk$" <<<"${links}"
check "the list of programs has Tessivo" test "$(reg_value "${uninstall_key}" DisplayName)" = "Tessivo"
check "with its version" test "$(reg_value "${uninstall_key}" DisplayVersion)" = "${version}"
check "and its uninstaller" grep -qF "${win_dir}\\uninstall.exe" <<<"$(reg_value "${uninstall_key}" UninstallString)"
check "the folder is on the user's PATH" grep -qF "${win_dir}" <<<"$(reg_value 'HKCU\Environment' Path)"
out=$("${wine_run}" "${dir}/tessivo-cli.exe" --version | tr -d '\r')
check "the installed tessivo-cli starts" grep -q "${version}" <<<"${out}"
out=$("${wine_run}" "${dir}/tessivo.exe" --version | tr -d '\r')
check "the installed tessivo starts" test "${out}" = "tessivo ${version}"

# The uninstaller copies itself away and runs from there, so the call returns early.
"${wine_run}" "${dir}/uninstall.exe" /S
for _ in $(seq 1 300); do
  [[ -e ${dir} ]] || break
  sleep 0.2
done
left=$(find "${dir}" 2>/dev/null)
check "the uninstaller removes every file and the folder" test -z "${left}"
[[ -n ${left} ]] && echo "left: ${left}"
check "and the Start menu entries" test -z "$(start_menu)"
check "and the entry in the list of programs" test -z "$(reg_value "${uninstall_key}" DisplayName)"
check "and puts the PATH back" test "$(reg_value 'HKCU\Environment' Path)" = "${path_before}"

if ((failures)); then
  echo "${failures} check(s) failed"
  exit 1
fi
