#!/usr/bin/env bash
# Fuzzes the HTTP reply parser for a bounded time, seeded with replies of every framing.
# Usage: run-fuzz.sh <source root> <build root> [seconds]
set -euo pipefail
root=$1
build=$2/http-reply-fuzz
# One seed per line of seeds.txt: the control byte's low bits (0-3), a space, the reply with \r,
# \n and \xHH escapes.
exec "$root/scripts/run-fuzz" "$root/platform/http/fuzz" "$build" vesk_http_reply_fuzzer "$root/platform/http/fuzz/seeds.txt" "${3:-60}" 16384
