#!/usr/bin/env bash
# Builds the LZFSE fuzz target with clang and libFuzzer in its own build directory and runs it
# for a bounded time, seeded with the golden streams.
# Usage: run-fuzz.sh <source root> <build root> [seconds]
# Exits 77 (skipped) when clang or its fuzzer runtime is missing.
set -euo pipefail
root=$1
build=$2/lzfse-fuzz
seconds=${3:-60}
skip=77

clangxx=$(command -v clang++ || true)
if [ -z "$clangxx" ]; then
  echo "clang++ not found: fuzzing skipped"
  exit $skip
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' \
  > "$probe/probe.cpp"
if ! "$clangxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
    > "$probe/log" 2>&1; then
  echo "clang's fuzzer runtime is not installed: fuzzing skipped"
  exit $skip
fi

cmake -S "$root/platform/compression/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$clangxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --parallel 2

seeds=$build/seeds
corpus=$build/corpus
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
cp "$root"/platform/compression/tests/vectors/*.lzfse "$seeds"/

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd "$build"
exec ./vesk_lzfse_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=140000 -print_final_stats=1 "$corpus" "$seeds"
