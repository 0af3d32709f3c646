#!/bin/sh
# Runs a test program in a new network namespace that has only the loopback interface, so that
# ICE cannot reach any other address. Root gets a plain network namespace; any other user gets one
# inside a user namespace of its own (unshare --map-root-user), which the kernel permits without
# privileges: the test then runs as root of that namespace, which may manage the namespace's own
# network (bring up loopback, nftables rules) and nothing else on the machine.
#
# Exit 77 marks the test skipped: namespaces are not permitted here, or the test said that what it
# needs is missing. With VESK_TESTS_MUST_RUN=1 (scripts/test sets it under CI) a skip is a failure
# instead, and so is a GoogleTest program that skipped any of its cases: a test that did not run
# proves nothing.
must_run=${VESK_TESTS_MUST_RUN:-0}
# ip and nft are system tools, which Debian installs in /usr/sbin and /sbin: folders a normal
# user's PATH leaves out. Root of the namespace may run them on the namespace alone.
PATH=$PATH:/usr/sbin:/sbin
export PATH

skipped() {
  if [ "$must_run" = 1 ]; then
    echo "run-in-loopback-namespace: $1, and VESK_TESTS_MUST_RUN=1 forbids skipping: failed" >&2
    exit 1
  fi
  echo "run-in-loopback-namespace: $1; skipping" >&2
  exit 77
}

if unshare --net true 2>/dev/null; then
  namespace="unshare --net"
elif unshare --user --map-root-user --net true 2>/dev/null; then
  namespace="unshare --user --map-root-user --net"
else
  skipped "network namespaces are not permitted here (unshare --net, unshare --user --net)"
fi

if [ "$must_run" != 1 ]; then
  exec $namespace sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi

# GoogleTest writes each case's result to this file: a skipped case shows there as "SKIPPED".
results=$(mktemp -d "${TMPDIR:-/tmp}/vesk-loopback-test.XXXXXX") || exit 1
trap 'rm -rf "$results"' EXIT
GTEST_OUTPUT="json:$results/gtest.json" $namespace sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
status=$?
if [ "$status" = 77 ]; then
  skipped "the test skipped itself (exit 77)"
fi
if [ "$status" = 0 ] && [ -f "$results/gtest.json" ] && grep -q '"result": "SKIPPED"' "$results/gtest.json"; then
  grep -B8 '"result": "SKIPPED"' "$results/gtest.json" | grep '"name"' >&2
  skipped "GoogleTest skipped the cases above"
fi
exit "$status"
