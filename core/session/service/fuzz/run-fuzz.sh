#!/usr/bin/env bash
# Fuzzes the pairing credential, preferences file and service configuration parsers for a
# bounded time, seeded with the texts of their tests.
# Usage: run-fuzz.sh <source root> <build root> [seconds]
set -euo pipefail
root=$1
build=$2/text-input-fuzz
# One seed per line of seeds.txt: the selector byte (0 credential, 1 preferences, 2 service
# configuration), a space, the text with \n, \t and \xHH escapes.
# Nesting deep enough to overflow the stack of a reader that recurses once per level, for each
# JSON selector, in the corpus directory (which the runner reads along with the seeds).
mkdir -p "$build/corpus"
for selector in 1 2; do
  for depth in 65 30000; do
    python3 -c 'import sys; s, d = int(sys.argv[1]), int(sys.argv[2]); sys.stdout.buffer.write(bytes([s]) + b"{\"a\":" + b"[" * d + b"]" * d + b"}")' \
      "$selector" "$depth" > "$build/corpus/deep-$selector-$depth"
  done
done
exec "$root/scripts/run-fuzz" "$root/core/session/service/fuzz" "$build" vesk_text_input_fuzzer "$root/core/session/service/fuzz/seeds.txt" "${3:-60}" 131072
