#!/bin/sh
# Runs a test binary in a new network namespace that has only the loopback interface, so that
# ICE cannot reach any other address. Exits 77 (skipped) where namespaces are not permitted.
if ! unshare --net true 2>/dev/null; then
  echo "network namespaces are not permitted here; skipping" >&2
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
