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
exec "$root/scripts/run-fuzz" "$root/Vesk_Desktop_Host/cloud/fuzz" "$build" vesk_cloud_input_fuzzer "$root/Vesk_Desktop_Host/cloud/fuzz/seeds.txt" "${3:-60}" 16384
