#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# System calls per Modbus TCP transaction, ours and libmodbus', counted with strace -c over 1,000
# reads minus a run of 0 reads (the start-up). Usage: bench/syscalls.sh [build dir]
set -euo pipefail
BENCH=${1:-build}/bench/bench_tcp
N=1000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

calls() { awk '$NF == "total" { print $4 }' "$1"; }

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A slave traced while a libmodbus client (untraced) sends n reads.
slave_calls() {
  local kind=$1 n=$2 p
  p=$(port)
  strace -f -c -o "$tmp/out" "$BENCH" "serve-$kind" "$p" 2 &
  local tracer=$!
  sleep 0.5
  "$BENCH" master-libmodbus "$p" "$n"
  wait "$tracer"
  calls "$tmp/out"
}

# A master traced while it sends n reads to a libmodbus server (untraced).
master_calls() {
  local kind=$1 n=$2 p
  p=$(port)
  "$BENCH" serve-libmodbus "$p" 2 &
  local server=$!
  sleep 0.3
  strace -f -c -o "$tmp/out" "$BENCH" "master-$kind" "$p" "$n"
  wait "$server"
  calls "$tmp/out"
}

for role in master slave; do
  for kind in ours libmodbus; do
    base=$("${role}_calls" "$kind" 0)
    full=$("${role}_calls" "$kind" "$N")
    echo "$role $kind: $(awk -v a="$full" -v b="$base" -v n="$N" 'BEGIN { printf "%.2f", (a - b) / n }') system calls per transaction"
  done
done
