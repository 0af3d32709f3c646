#!/usr/bin/env bash
# The release path as the README gives it, end to end: a program made as build 41 runs; the
# release script refuses to sign it as build 42; the program made as build 42 is signed, the feed
# and the file are served on 127.0.0.1; build 41 checks, installs build 42 over itself and starts
# it; build 42 checks again and is offered nothing.
#
#   release_test.sh SIGN_RELEASE PROGRAM_41 PROGRAM_42
set -uo pipefail
sign=$1 old=$2 new=$3
command -v openssl >/dev/null || { echo "skipped: openssl is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/installed" "$work/site"
cp "$old" "$work/installed/vesk-host"
cp "$new" "$work/site/vesk-host-42"
key=$("$sign" keygen "$work/key.pem") || fail "no key"

# A program is signed only as the build it was made as.
if "$sign" sign "$work/key.pem" "$work/installed/vesk-host" 42 https://localhost/vesk-host-42 >"$work/refused" 2>&1; then
  fail "build 41 was signed as build 42: $(cat "$work/refused")"
fi
grep -q "is build 41, not build 42" "$work/refused" || fail "the refusal does not say why: $(cat "$work/refused")"
if "$sign" sign "$work/key.pem" "$work/site/vesk-host-42" 42 https://localhost/vesk-host-42 9.9.9 >"$work/refused" 2>&1; then
  fail "a version the program is not was signed"
fi

item=$("$sign" sign "$work/key.pem" "$work/site/vesk-host-42" 42 https://localhost/vesk-host-42) ||
  fail "build 42 was not signed"

python3 - "$work/site" >"$work/port" 2>"$work/server.log" <<'PYTHON' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PYTHON
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
[ -n "$port" ] || fail "the feed server did not start"
# The download is served from this machine for the test: plain http to "localhost".
printf '<rss version="2.0"><channel>%s</channel></rss>\n' \
  "${item//https:\/\/localhost\/vesk-host-42/http://localhost:$port/vesk-host-42}" >"$work/site/appcast.xml"

timeout 60 "$work/installed/vesk-host" "http://localhost:$port/appcast.xml" "$key" >"$work/run" 2>"$work/run.log"
status=$?
printf 'build=41\nfound=42\ninstalled=42\nbuild=42\nnone\n' >"$work/expected"
if ! diff -u "$work/expected" "$work/run"; then
  cat "$work/run.log"
  fail "the update did not install once and stop (exit $status)"
fi
[ "$status" -eq 0 ] || fail "the relaunched build ended with $status"
cmp -s "$new" "$work/installed/vesk-host" || fail "the installed program is not build 42"
echo "ok: build 41 installed build 42 once; build 42 is offered nothing"
