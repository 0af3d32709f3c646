#!/usr/bin/env bash
# Fuzzes the pairing credential, preferences file and service configuration parsers for a
# bounded time, seeded with the texts of their tests.
# Usage: run-fuzz.sh <source root> <build root> [seconds]
set -euo pipefail
root=$1
build=$2/text-input-fuzz
# One seed per line of seeds.txt: the selector byte (0 credential, 1 preferences, 2 service
# configuration), a space, the text with \n, \t and \xHH escapes.
exec "$root/scripts/run-fuzz" "$root/core/session/service/fuzz" "$build" vesk_text_input_fuzzer "$root/core/session/service/fuzz/seeds.txt" "${3:-60}" 4096
