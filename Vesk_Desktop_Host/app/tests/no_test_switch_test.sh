#!/bin/sh
# The installed host takes no test switch: its help names none, and its parser refuses the test
# host's options and the switches it once had with the usage error (exit 2) before it starts
# anything. The host runs on a settings folder of the test's own and without an X display.
#   usage: no_test_switch_test.sh VESK_HOST_BINARY
host=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
printf '{"VeskAPIBaseURL":"http://localhost:9","vesk.secretStore":"memory"}\n' >"$work/preferences.json"
help=$(env -u DISPLAY "$host" --help) || { echo "vesk-host --help failed"; exit 1; }
if printf '%s\n' "$help" | grep -qi -e 'test' -e 'detail' -e 'thermal' -e 'trace'; then
  echo "vesk-host --help names a test option:"
  printf '%s\n' "$help" | grep -i -e 'test' -e 'detail' -e 'thermal' -e 'trace'
  exit 1
fi
# Each switch as the test host takes it: alone, or with its value.
for switch in --test-open-detail-plane "--test-thermal-zones $work" --open-detail-plane "--thermal-zones $work" \
              "--frame-trace $work/trace" "--detail-tile-trace $work/tiles"; do
  # shellcheck disable=SC2086  # the switch and its value are two words
  env -u DISPLAY HOME="$work" XDG_CONFIG_HOME="$work" timeout 10 \
    "$host" --headless --config-dir "$work" $switch </dev/null >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne 2 ] || ! grep -q usage "$work/err"; then
    echo "vesk-host --headless $switch: exit $status, not the usage error"
    cat "$work/err"
    exit 1
  fi
done
echo "vesk-host knows no test switch"
