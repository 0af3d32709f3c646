#!/usr/bin/env bash
# Runs a test binary twice: on a private session bus with an unlocked gnome-keyring (a real
# Secret Service), then on a bus with no Secret Service at all. Exits 77 (skip) when the tools
# are missing. The keyring lives in a fresh directory removed afterwards.
set -u
command -v dbus-run-session >/dev/null && command -v dbus-send >/dev/null &&
  command -v gnome-keyring-daemon >/dev/null || exit 77
binary=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# The daemon's control socket goes in a runtime directory of this run's own: keyring tests running
# side by side (or a keyring of the user's session) would otherwise share one socket path.
mkdir -m 700 "$data/runtime" || exit 1
# No display: an unlock prompt (which the store must never raise) could not be shown or answered.
XDG_DATA_HOME=$data XDG_RUNTIME_DIR=$data/runtime VESK_SECRET_EXPECT=available timeout 90 \
  env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- "$here/keyring-session.sh" "$binary" "$@" || exit 1
VESK_SECRET_EXPECT=unavailable timeout 60 dbus-run-session --config-file="$here/no-secret-service.conf" -- "$binary" "$@" || exit 1
