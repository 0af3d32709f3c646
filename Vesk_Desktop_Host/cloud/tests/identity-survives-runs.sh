#!/usr/bin/env bash
# Run by run-with-keyring.sh with the path of vesk-device-identity. Against a real Secret
# Service: two runs give the same identifier and key, a reset gives a new identifier and the
# same key, and a later run sees the reset. Without one: the tool fails and prints no identity.
set -u
tool=$1
fail() { echo "identity-survives-runs: $*" >&2; exit 1; }
if [ "${VESK_SECRET_EXPECT:-}" = unavailable ]; then
  out=$("$tool" show 2>/dev/null) && fail "a run without a Secret Service succeeded: $out"
  [ -z "$out" ] || fail "a failed run printed an identity"
  exit 0
fi
first=$("$tool" show) || fail "first run failed"
second=$("$tool" show) || fail "second run failed"
[ "$first" = "$second" ] || fail "the identity changed between runs: $first / $second"
reset=$("$tool" reset) || fail "reset failed"
third=$("$tool" show) || fail "run after reset failed"
[ "$reset" = "$third" ] || fail "the reset identity did not survive: $reset / $third"
id() { printf '%s' "$1" | sed -E 's/.*"deviceID":"([^"]*)".*/\1/'; }
jwk() { printf '%s' "$1" | sed -E 's/.*"publicKeyJWK":(\{[^}]*\}).*/\1/'; }
[ "$(id "$first")" != "$(id "$reset")" ] || fail "reset kept the identifier"
[ "$(jwk "$first")" = "$(jwk "$reset")" ] || fail "reset changed the key"
printf '%s\n' "$(id "$first")" | grep -Eq '^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$' ||
  fail "identifier not in canonical upper case"
echo "identity kept across runs: $first"
