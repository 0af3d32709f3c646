#!/usr/bin/env bash
# Fuzzes the control-message intake for a bounded time, seeded with the protocol's golden vectors.
# Usage: run-fuzz.sh <source root> <build root> [seconds]
set -euo pipefail
root=$1
build=$2/wire-fuzz
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
n=0
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  n=$((n + 1))
  printf '%s' "$line" | tr -d ' ' | xxd -r -p > "$seeds/seed-$n"
done < "$root/wire/fuzz/seeds.hex"
exec "$root/scripts/run-fuzz" "$root/wire/fuzz" "$build" vesk_wire_fuzzer "$seeds" "${3:-60}" 80000
