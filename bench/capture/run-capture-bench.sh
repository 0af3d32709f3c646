#!/usr/bin/env bash
# Runs the capture benchmark on a private Xvfb of each size (1920x1080 and 2880x1800), paced
# (retina at 60) and direct (balanced at 60), printing one JSON line per run. Starts its own Xvfb
# on a free display number and stops it by its process id.
# Usage: bench/capture/run-capture-bench.sh <build dir> [seconds]; bench/run capture [seconds] builds
# the benchmark first and runs this.
set -uo pipefail
build=${1:?build directory}
seconds=${2:-5}
bench="$build/bench/capture/vesk_capture_bench"
[ -x "$bench" ] || { echo "missing $bench" >&2; exit 1; }
xvfb=""
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null; }
trap cleanup EXIT INT TERM

for size in 1920x1080 2880x1800; do
  number=$("$(dirname "$0")/../../scripts/free-display" 150 199) || exit 1
  display=":$number"
  Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  if ! DISPLAY=$display xdpyinfo >/dev/null 2>&1; then
    echo "{\"benchmark\":\"capture\",\"screen\":\"$size\",\"skipped\":\"Xvfb did not start\"}"
  else
    for profile in retina balanced; do
      DISPLAY=$display VESK_XSERVER_PID=$xvfb "$bench" --seconds "$seconds" --profile "$profile" --fps 60
    done
  fi
  cleanup
  xvfb=""
done
