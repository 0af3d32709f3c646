#!/usr/bin/env bash
# Runs the detail benchmark with screen tiles: a private Xvfb (2560x1440) with openbox and
# terminals full of text, so that the grabbed tiles look like a working desktop. Starts its own
# processes and stops them by their process ids.
# Usage: bench/detail/run-detail-bench.sh <build dir> [benchmark filter]; bench/run detail [filter]
# builds the benchmark first and runs this.
set -uo pipefail
build=${1:?build directory}
filter=${2:-generation|vectorSizes}
root=$(cd "$(dirname "$0")/../.." && pwd)
bench="$build/bench/detail/vesk_detail_bench"
[ -x "$bench" ] || { echo "missing $bench" >&2; exit 1; }
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT INT TERM

number=$("$root/scripts/free-display" 150 199) || exit 1
display=":$number"
Xvfb "$display" -screen 0 2560x1440x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
DISPLAY=$display xterm -geometry 180x50+0+0 -fa Monospace -fs 11 -hold -e cat "$root/README.md" >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$display xterm -geometry 120x70+1300+40 -bg '#1e1e2e' -fg '#cdd6f4' -hold \
  -e cat "$root/platform/compression/FSEBlockEncoder.cpp" >/dev/null 2>&1 &
pids+=($!)
DISPLAY=$display xterm -geometry 150x30+60+900 -bg '#fdf6e3' -fg '#586e75' -hold \
  -e ls -la --color=always "$root" "$root/core" >/dev/null 2>&1 &
pids+=($!)
sleep 2
DISPLAY=$display "$bench" --benchmark_filter="$filter"
