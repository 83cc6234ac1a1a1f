#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when the program names one of the libraries in its ELF dynamic section (DT_NEEDED):
# those are opened at run time, on first use, and linking them back in slows every start.
# Usage: check_needed.sh PROGRAM LIBRARY_PREFIX...
set -euo pipefail
program=$1
shift
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
# A program with no entries at all means readelf's output was not understood.
grep -q '^libc\.so\.' <<<"$needed" || { echo "FAIL: no libc among the NEEDED of $program" >&2; exit 1; }
status=0
for prefix in "$@"; do
  if grep "^$prefix" <<<"$needed"; then
    echo "FAIL: $program needs $prefix at load time" >&2
    status=1
  fi
done
((status == 0)) && echo "$program: $(tr '\n' ' ' <<<"$needed")"
exit "$status"
