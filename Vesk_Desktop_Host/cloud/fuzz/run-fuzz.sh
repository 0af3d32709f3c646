#!/usr/bin/env bash
# Fuzzes the decoding of signaling and presence frames, the service's API replies and the stored
# tokens for a bounded time, seeded with the texts of their tests.
# Usage: run-fuzz.sh <source root> <build root> [seconds]
set -euo pipefail
root=$1
build=$2/cloud-input-fuzz
# One seed per line of seeds.txt: the selector byte (0 signaling frame, 1 presence frame, 2 claim
# or refresh reply, 3 ICE servers, 4 error reply, 5 stored tokens), a space, the text with \n,
# \t and \xHH escapes (\\ for a backslash).
# Nesting deep enough to overflow the stack of a reader that recurses once per level, for each
# JSON selector, in the corpus directory (which the runner reads along with the seeds).
mkdir -p "$build/corpus"
for selector in 0 1 2 3 4 5; do
  for depth in 65 30000; do
    python3 -c 'import sys; s, d = int(sys.argv[1]), int(sys.argv[2]); sys.stdout.buffer.write(bytes([s]) + b"{\"a\":" + b"[" * d + b"]" * d + b"}")' \
      "$selector" "$depth" > "$build/corpus/deep-$selector-$depth"
  done
done
exec "$root/scripts/run-fuzz" "$root/Vesk_Desktop_Host/cloud/fuzz" "$build" vesk_cloud_input_fuzzer "$root/Vesk_Desktop_Host/cloud/fuzz/seeds.txt" "${3:-60}" 131072
