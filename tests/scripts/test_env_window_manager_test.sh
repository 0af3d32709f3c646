#!/usr/bin/env bash
# scripts/with-test-env keeps its display's desktop for the whole command: openbox killed while the
# command runs is reported on standard error with its exit status and started again, the server
# keeps its state while no client is connected (a root property set before the kill is still
# there), and once the command ends neither the server nor openbox is left.
#   usage: test_env_window_manager_test.sh SCRIPTS_DIR
set -u
scripts=$1
command -v Xvfb >/dev/null && command -v openbox >/dev/null || { echo "Xvfb or openbox is missing"; exit 77; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

env -u DISPLAY WORK="$work" "$scripts/with-test-env" bash -c '
  # The openbox serving this display: the one whose environment names it.
  wm() {
    local e p name
    for e in /proc/[0-9]*/environ; do
      p=${e#/proc/}; p=${p%/environ}
      name=""
      read -r name 2>/dev/null <"/proc/$p/comm"
      [ "$name" = openbox ] || continue
      tr "\0" "\n" <"$e" 2>/dev/null | grep -qx "DISPLAY=$DISPLAY" && echo "$p"
    done
  }
  echo "$DISPLAY" >"$WORK/display"
  first=$(wm)
  [ -n "$first" ] && [ "$(echo "$first" | wc -w)" = 1 ] || { echo "not one openbox on $DISPLAY: [$first]"; exit 1; }
  xprop -root -f VESK_TEST_MARK 8s -set VESK_TEST_MARK kept || exit 1
  kill -KILL "$first"
  until=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$until" ]; do
    again=$(wm)
    if [ -n "$again" ] && [ "$again" != "$first" ] &&
       xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
      break
    fi
    again=""
    sleep 0.1
  done
  [ -n "$again" ] || { echo "openbox was not started again on $DISPLAY within 20 s"; exit 1; }
  xprop -root VESK_TEST_MARK | grep -q "\"kept\"" || { echo "the server was reset while no client was connected"; exit 1; }
  echo "$again" >"$WORK/openbox"
' 2>"$work/stderr"
rc=$?
failures=0
fail() { echo "$*" >&2; failures=$((failures + 1)); }
[ "$rc" = 0 ] || fail "the command failed ($rc)"
display=$(cat "$work/display" 2>/dev/null)
grep -q "openbox on $display ended (exit status 137)" "$work/stderr" ||
  fail "the killed openbox was not reported; standard error: $(cat "$work/stderr")"
grep -q "openbox started again on $display" "$work/stderr" || fail "the new start was not reported"
if [ -s "$work/openbox" ] && [ -d "/proc/$(cat "$work/openbox")" ]; then
  fail "openbox $(cat "$work/openbox") was left running"
fi
number=${display#:}
if [ -n "$number" ] && [ -e "/tmp/.X$number-lock" ]; then
  read -r holder <"/tmp/.X$number-lock"
  holder=${holder//[[:space:]]/}
  [ -d "/proc/$holder" ] && fail "the server of $display (process $holder) was left running"
fi
exit $((failures > 0))
