#!/usr/bin/env bash
# Fuzzes the detail channel's packet parser and the tablet's receiver for a bounded time, seeded
# with the detail tests' packets.
# Usage: run-fuzz.sh <source root> <build root> [seconds]
set -euo pipefail
root=$1
build=$2/detail-fuzz
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
python3 "$root/core/media/detail/fuzz/make-seeds.py" "$root" "$seeds"
exec "$root/scripts/run-fuzz" "$root/core/media/detail/fuzz" "$build" vesk_detail_fuzzer "$seeds" "${3:-60}" 80000
