#!/bin/sh
# A headless host started without its X display says so on its status line and in its log, keeps
# running, and makes its media session once the display appears. The display is an Xvfb of the
# test's own, started after the host and stopped by its process id. Skipped (77) without Xvfb.
#   usage: headless_no_display_test.sh VESK_HOST_BINARY
command -v Xvfb >/dev/null || { echo "no Xvfb; skipping" >&2; exit 77; }
host=$1
work=$(mktemp -d) || exit 1
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
number=$("$(dirname "$0")/../../../scripts/free-display" 640 699) || exit 1
printf '{"VeskAPIBaseURL":"http://localhost:9","vesk.secretStore":"memory"}\n' >"$work/preferences.json"
mkfifo "$work/in"
DISPLAY=:$number "$host" --headless --config-dir "$work" <"$work/in" >"$work/out" 2>"$work/err" &
hostpid=$!
exec 3>"$work/in"
wait_for() {  # file pattern seconds
  i=0
  while [ "$i" -lt $(($3 * 10)) ]; do
    grep -q "$2" "$1" && return 0
    sleep 0.1; i=$((i + 1))
  done
  return 1
}
fail() {
  echo "$1" >&2
  echo "--- stdout" >&2; cat "$work/out" >&2
  echo "--- stderr" >&2; cat "$work/err" >&2
  exit 1
}
wait_for "$work/out" "^status phase=" 10 || fail "the host printed no status"
grep "^status phase=" "$work/out" | head -1 | grep -q " display=unavailable" ||
  fail "the first status line does not say the display is unavailable"
grep -q "the X display is unavailable" "$work/err" || fail "the log does not say the display is unavailable"

Xvfb ":$number" -screen 0 640x480x24 -nolisten tcp -noreset >/dev/null 2>&1 &
server=$!
wait_for "$work/err" "the X display is available; sessions are available" 15 ||
  fail "the host did not make its media session once the display appeared"
wait_for "$work/out" " display=available" 5 || fail "the status line does not say the display is available"
echo quit >&3
exec 3>&-
wait "$hostpid" || fail "the host exited with $?"
echo "headless host without a display: said so, and served sessions once it appeared"
