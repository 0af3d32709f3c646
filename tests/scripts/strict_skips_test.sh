#!/usr/bin/env bash
# scripts/test on a small project of its own, with one skip of each kind: a GoogleTest case that
# skips itself, an entry that exits 77, and an end-to-end test whose program the build does not
# make. Under CI the run fails and names each; without CI it passes; under CI with the skips
# removed it passes.
#   usage: strict_skips_test.sh SOURCE_ROOT
set -u
source_root=$1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/cmake" "$work/platform/webrtc/tests"
cp "$source_root/scripts/test" "$source_root/scripts/with-test-env" "$source_root/scripts/free-display" "$work/scripts/"
cp "$source_root/cmake/VeskTargets.cmake" "$source_root/cmake/VeskWebRTCDebugChecks.cmake" "$work/cmake/"
cp "$source_root/platform/webrtc/tests/run-in-loopback-namespace.sh" "$work/platform/webrtc/tests/"
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(skips CXX)
set(CMAKE_CXX_STANDARD 20)
option(VESK_WERROR "" OFF)
option(SKIPS "" ON)
set(VESK_BUILD_TESTS ON)
enable_testing()
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)
include(cmake/VeskTargets.cmake)
if(SKIPS)
  vesk_test(skipping_tests SOURCES skipping.cpp)
  add_test(NAME ExitsSeventySeven COMMAND sh -c "exit 77")
  set_tests_properties(ExitsSeventySeven PROPERTIES SKIP_RETURN_CODE 77)
  vesk_e2e_test(E2E.ProgramNotBuilt SCRIPT run.py TARGETS a-program-this-build-does-not-make)
endif()
add_test(NAME Passes COMMAND true)
CMAKE
cat >"$work/skipping.cpp" <<'CPP'
#include <gtest/gtest.h>
TEST(Skipping, SkipsItself) { GTEST_SKIP() << "forced"; }
TEST(Skipping, Passes) { SUCCEED(); }
CPP
failures=0
run() {  # expected-status label environment...
  local expected=$1 label=$2 status
  shift 2
  env -u VESK_TESTS_MUST_RUN "$@" VESK_BUILD_DIR="$work/build" VESK_JOBS=2 "$work/scripts/test" >"$work/out" 2>&1
  status=$?
  if { [ "$expected" = 0 ] && [ "$status" != 0 ]; } || { [ "$expected" != 0 ] && [ "$status" = 0 ]; }; then
    echo "$label: scripts/test exited $status" >&2
    tail -30 "$work/out" >&2
    failures=$((failures + 1))
  fi
}
run 1 "under CI with a skip of each kind" CI=1
for name in Skipping.SkipsItself ExitsSeventySeven E2E.ProgramNotBuilt; do
  grep -q "^  $name " "$work/out" || { echo "the CI run did not name $name as skipped" >&2; failures=$((failures + 1)); }
done
run 0 "without CI" CI=
run 1 "with VESK_TESTS_MUST_RUN=1" CI= VESK_TESTS_MUST_RUN=1
cmake -S "$work" -B "$work/build" -DSKIPS=OFF >/dev/null
run 0 "under CI without skips" CI=1
[ "$failures" -eq 0 ] && echo "scripts/test: every kind of skip fails a CI run"
exit $((failures > 0))
