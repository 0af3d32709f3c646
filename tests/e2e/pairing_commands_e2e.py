#!/usr/bin/env python3
"""A second "pair" while a claim is still on its way: the host refuses it with a line saying why
and the claim in progress runs to its end; a later "pair" with a valid code then pairs the host.
The host talks to the fake service through a small relay here that can hold a claim.

usage: pairing_commands_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY
"""
import http.server
import json
import os
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

from e2e_processes import Host, call, start_service

PAD_DEVICE = "9A3C2B1D-4E5F-4A6B-8C7D-0E1F2A3B4C5D"


class Relay(http.server.ThreadingHTTPServer):
    """Passes requests on to the fake service; while `hold` is set, a claim waits until
    `release` is set and then fails with 503 without reaching the service."""

    daemon_threads = True

    def __init__(self, upstream):
        super().__init__(("127.0.0.1", 0), RelayHandler)
        self.upstream = upstream
        self.hold = threading.Event()
        self.release = threading.Event()
        self.held = threading.Event()


class RelayHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _relay(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else None
        if self.command == "POST" and self.path.endswith("/claim") and self.server.hold.is_set():
            self.server.held.set()
            self.server.release.wait(30)
            self._answer(503, b'{"error":"unavailable"}')
            return
        request = urllib.request.Request(self.server.upstream + self.path, data=body, method=self.command)
        for name, value in self.headers.items():
            if name.lower() not in ("host", "content-length", "connection"):
                request.add_header(name, value)
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                self._answer(reply.status, reply.read())
        except urllib.error.HTTPError as error:
            self._answer(error.code, error.read())
        except OSError:
            self._answer(502, b"{}")

    def _answer(self, status, payload):
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_DELETE = _relay


def main():
    fake_cloud, vesk_host = sys.argv[1], sys.argv[2]
    cloud, base = start_service(fake_cloud)
    relay = Relay(base)
    threading.Thread(target=relay.serve_forever, daemon=True).start()
    host = None
    try:
        with tempfile.TemporaryDirectory() as config_dir:
            with open(os.path.join(config_dir, "preferences.json"), "w") as settings:
                json.dump({"VeskAPIBaseURL": "http://localhost:%d" % relay.server_address[1],
                           "vesk.secretStore": "memory"}, settings)
            # With the display: a host without one is not ready and takes no pairing.
            host = Host(vesk_host, config_dir)
            host.wait_for("phase=ready", "paired=false")

            pad = call(base, "POST", "/v1/pad/devices", {"deviceID": PAD_DEVICE})["accessToken"]
            pairing = call(base, "POST", "/v1/pad/pairings", {}, pad)
            relay.hold.set()
            host.send("pair " + pairing["shortCode"])
            assert relay.held.wait(20), "the host never sent its claim"
            host.send("pair " + pairing["shortCode"])
            deadline = time.monotonic() + 10
            while '"pair" refused: pairing is still in progress' not in host.log_tail():
                assert time.monotonic() < deadline, "the second pair was not refused:\n" + host.log_tail()
                time.sleep(0.05)

            relay.hold.clear()
            relay.release.set()
            # The failed claim shows as an error on a ready host; a status line of a readiness run
            # that happens to come first ("error=none", or "phase=checking" while the pairing still
            # ends) is passed over, since a pair sent then is refused as still in progress.
            while True:
                line = host.wait_for("phase=ready", "paired=false", "error=")
                if "error=none" not in line:
                    break
            host.send("pair " + pairing["shortCode"])
            host.wait_for("paired=true")
            assert call(base, "GET", "/v1/pad/pairings/" + pairing["pairingID"], None, pad)["claimed"]

            host.send("quit")
            code = host.process.wait(timeout=10)
            assert code == 0, "the host exited with %d" % code
            print("pairing commands end to end: passed")
            return 0
    finally:
        if host:
            host.stop()
        relay.shutdown()
        cloud.kill()
        cloud.wait()


if __name__ == "__main__":
    sys.exit(main())
