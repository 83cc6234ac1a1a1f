#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test command against a private Secret Service: its own D-Bus session, a temporary HOME
# and XDG folders, and a gnome-keyring-daemon whose login keyring is unlocked with a throw-away
# password (an empty one would make it ask a prompter, which needs a display). Ends only the
# daemon it started; dbus-run-session ends its own bus.
# Usage: run_with_secret_service.sh <test binary> [arguments...]
set -euo pipefail

if [[ -z "${TESSIVO_PRIVATE_BUS:-}" ]]; then
  exec env TESSIVO_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-keyring-XXXXXX")
keyring_pid=""
cleanup() {
  if [[ -n "$keyring_pid" ]]; then
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

printf '%s' "throw-away-$$" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$root/keyring.log" 2>&1 &
keyring_pid=$!

has_service() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
for ((i = 0; i < 200; i++)); do
  has_service && break
  if ! kill -0 "$keyring_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if ! has_service; then
  echo "run_with_secret_service: gnome-keyring-daemon did not come up" >&2
  cat "$root/keyring.log" >&2
  exit 1
fi

TESSIVO_PRIVATE_SECRET_SERVICE=1 "$@"
