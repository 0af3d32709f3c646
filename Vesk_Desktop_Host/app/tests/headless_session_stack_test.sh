#!/bin/sh
# The headless host makes its media session on a real X display (the WebRTC stack's factory, the
# X11 capture, XTest) and quits cleanly on "quit". Skipped (77) without a display.
#   usage: headless_session_stack_test.sh VESK_HOST_BINARY
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY; skipping" >&2; exit 77; }
host=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# Nothing listens on the discard port: the host stays unpaired and makes no connection.
printf '{"VeskAPIBaseURL":"http://localhost:9","vesk.secretStore":"memory","vesk.allowLoopbackCandidates":true}\n' \
  >"$work/preferences.json"
(sleep 2; echo quit) | timeout 30 "$host" --headless --config-dir "$work" >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 0 ]; then
  echo "the host exited with $status" >&2
  cat "$work/err" >&2
  exit 1
fi
if grep -q "sessions are unavailable" "$work/err"; then
  echo "the host could not make its media session:" >&2
  grep "sessions are unavailable" "$work/err" >&2
  exit 1
fi
grep -q "^status phase=" "$work/out" || { echo "the host printed no status" >&2; exit 1; }
echo "headless host with its media session: started and quit"
