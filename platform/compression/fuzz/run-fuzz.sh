#!/usr/bin/env bash
# Fuzzes the LZFSE decoder for a bounded time, seeded with the golden streams.
# Usage: run-fuzz.sh <source root> <build root> [seconds]
set -euo pipefail
root=$1
build=$2/lzfse-fuzz
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
cp "$root"/platform/compression/tests/vectors/*.lzfse "$seeds"/
exec "$root/scripts/run-fuzz" "$root/platform/compression/fuzz" "$build" vesk_lzfse_fuzzer "$seeds" "${3:-60}" 140000
