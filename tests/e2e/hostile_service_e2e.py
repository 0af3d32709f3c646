#!/usr/bin/env python3
"""The headless host against a service that answers badly: replies that are huge, endless, trickled
one byte every 5 s, garbage instead of HTTP, JSON nested 30,000 deep, JSON of the wrong types, and
a connection closed without a reply. The host talks to the fake service through a relay here that
answers the pairing claim, GET /v1/config and the TURN credentials in one of those ways when told to
and passes everything else (the presence WebSocket included) through unchanged.

Then the presence WebSocket against a service that floods it: pings without ever reading the
pongs ("pingflood"), and text frames as fast as the connection takes them ("frameflood"). The host
ends a connection that makes it hold too much and reconnects, writes a bounded number of log
lines for the flood, and stays small.

For every way, a "pair" whose claim gets that answer, then a "pair" that succeeds and whose
readiness run gets it for the configuration and the relay probe. Throughout: the host stays alive,
its resident memory stays under 300 MiB, each claim and configuration request ends within its
timeout (15 s; the relay probe's is 5 s) and the service sees exactly one claim per "pair". At the
end the host is still paired and listening for the tablet.

usage: hostile_service_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY
"""
import base64
import hashlib
import os
import select
import socket
import socketserver
import sys
import tempfile
import threading
import time

from e2e_processes import Host, call, free_port, host_settings, invite, start_service

PAD_DEVICE = "9A3C2B1D-4E5F-4A6B-8C7D-0E1F2A3B4C5D"
MODES = os.environ.get("HOSTILE_MODES", "huge endless trickle garbage deep wrong closed").split()
WS_MODES = os.environ.get("HOSTILE_WS_MODES", "pingflood frameflood").split()
FLOOD_SECONDS = 10.0
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
RSS_LIMIT_KIB = 300 * 1024
CLAIM_TIMEOUT = 15.0
SLACK = 2.5
DEEP = b"[" * 30000 + b"]" * 30000
WRONG = (b'{"accessToken":1,"accessExpiresAt":"soon","refreshToken":[],"refreshExpiresAt":{},"deviceID":false,'
         b'"protocolMajor":"1","minimumBuild":[],"sessionsEnabled":"yes","iceServers":"none","ttl":"x"}')


def route_of(method, path):
    path = path.split("?")[0]
    if method == "POST" and path.startswith("/v1/pairings/") and path.endswith("/claim"):
        return "claim"
    if method == "GET" and path == "/v1/config":
        return "config"
    if method == "POST" and path == "/v1/turn/credentials":
        return "turn"
    return None


class Exchange:
    def __init__(self, route, mode):
        self.route, self.mode = route, mode
        self.arrived = time.monotonic()
        self.ended = None
        self.sent = 0


class Relay(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, upstream_port):
        super().__init__(("127.0.0.1", 0), RelayHandler)
        self.upstream_port = upstream_port
        self.modes = {}
        self.lock = threading.Lock()
        self.exchanges = []
        self.ws_mode = None
        self.ws_socket = None  # "presence" or "signaling": the socket the mode floods
        self.upgrades = {"presence": 0, "signaling": 0}  # passed through to the service
        self.floods = []  # Exchange of each flooded connection

    def set_modes(self, **modes):
        with self.lock:
            self.modes = dict(modes)

    def of(self, route):
        with self.lock:
            return [e for e in self.exchanges if e.route == route]


class RelayHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        head = b""
        while b"\r\n\r\n" not in head:
            data = sock.recv(65536)
            if not data or len(head) > 65536:
                return
            head += data
        head, body = head.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, path = lines[0].split(" ")[:2]
        headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
        length = int(headers.get("content-length", "0"))
        while len(body) < length:
            data = sock.recv(65536)
            if not data:
                return
            body += data
        bare = path.split("?")[0]
        socket_kind = "presence" if bare == "/v1/presence/ws" else (
            "signaling" if bare.startswith("/v1/sessions/") and bare.endswith("/ws") else None)
        if "upgrade" in headers and socket_kind:
            with self.server.lock:
                ws_mode = self.server.ws_mode if self.server.ws_socket == socket_kind else None
                if ws_mode is None:
                    self.server.upgrades[socket_kind] += 1
                else:
                    flood = Exchange(socket_kind, ws_mode)
                    self.server.floods.append(flood)
            if ws_mode is not None:
                try:
                    self.flood(ws_mode, flood, headers)
                except OSError:
                    pass
                finally:
                    if flood.ended is None:
                        flood.ended = time.monotonic()
                return
        route = route_of(method, path)
        with self.server.lock:
            mode = self.server.modes.get(route) if route else None
            exchange = Exchange(route, mode)
            if route:
                self.server.exchanges.append(exchange)
        try:
            self.serve(mode, exchange, head, headers, body)
        except OSError:
            pass  # the host ended the connection; `ended` says when
        finally:
            if exchange.ended is None:
                exchange.ended = time.monotonic()

    def serve(self, mode, exchange, head, headers, body):
        if mode is not None:
            self.answer(mode, exchange)
            return
        if "upgrade" not in headers:
            # One exchange per connection, so that every request passes the routes above.
            kept = [l for l in head.split(b"\r\n") if not l.lower().startswith(b"connection:")]
            head = b"\r\n".join(kept + [b"connection: close"])
        self.pass_through(head + b"\r\n\r\n" + body)

    def pass_through(self, request):
        upstream = socket.create_connection(("127.0.0.1", self.server.upstream_port))
        upstream.sendall(request)
        ends = [self.request, upstream]
        try:
            while True:
                readable, _, _ = select.select(ends, [], [], 60)
                if not readable:
                    return
                for end in readable:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is self.request else self.request).sendall(data)
        finally:
            upstream.close()

    def closed_by_host(self, wait):
        """True once the host has closed its end (checked for up to `wait` seconds)."""
        readable, _, _ = select.select([self.request], [], [], wait)
        if not readable:
            return False
        try:
            return self.request.recv(65536) == b""
        except OSError:
            return True

    def send(self, exchange, data):
        try:
            self.request.sendall(data)
            exchange.sent += len(data)
            return True
        except OSError:
            return False

    def flood(self, mode, exchange, headers):
        """Answers the upgrade itself, then floods the connection for FLOOD_SECONDS or until the
        host ends it."""
        accept = base64.b64encode(hashlib.sha1(headers["sec-websocket-key"].encode() + WS_GUID).digest())
        self.request.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        if mode == "pingflood":
            # Never read: the host's pongs pile up unless it bounds them.
            frame = b"\x89\x7d" + b"p" * 125
        else:
            frame = b"\x81" + bytes([len(b'{"type":"presence_ready"}')]) + b'{"type":"presence_ready"}'
        burst = frame * 512
        self.request.settimeout(1.0)
        deadline = time.monotonic() + FLOOD_SECONDS
        while time.monotonic() < deadline:
            if mode == "frameflood":
                readable, _, _ = select.select([self.request], [], [], 0)
                if readable and not self.request.recv(65536):
                    break  # the host closed its end
            try:
                self.request.sendall(burst)
                exchange.sent += len(burst)
            except socket.timeout:
                continue  # the host reads no faster; keep trying until the deadline
        exchange.ended = time.monotonic()

    def answer(self, mode, exchange):
        ok = b"HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"
        block = b" " * 65536
        if mode == "huge":
            if self.send(exchange, ok + b"content-length: 1073741824\r\n\r\n["):
                while exchange.sent < 1 << 30 and self.send(exchange, block):
                    pass
        elif mode == "endless":
            if self.send(exchange, ok + b"transfer-encoding: chunked\r\n\r\n"):
                chunk = b"%x\r\n" % len(block) + block + b"\r\n"
                while self.send(exchange, chunk):
                    pass
        elif mode == "trickle":
            if self.send(exchange, ok + b"content-length: 4096\r\n\r\n"):
                while exchange.sent < 4096 and not self.closed_by_host(5.0):
                    if not self.send(exchange, b" "):
                        break
        elif mode == "garbage":
            self.send(exchange, b"SSH-2.0-OpenSSH_9.2\r\n" + os.urandom(4096))
        elif mode in ("deep", "wrong"):
            payload = DEEP if mode == "deep" else WRONG
            self.send(exchange, ok + b"content-length: %d\r\n\r\n" % len(payload) + payload)
        elif mode == "closed":
            pass
        if mode in ("garbage", "closed"):
            return  # the relay ends these itself
        # Wait for the host to give up or finish: the exchange ends when it closes its end.
        self.closed_by_host(30)
        exchange.ended = time.monotonic()


class Memory:
    """Samples the host's resident memory every 0.1 s."""

    def __init__(self, pid):
        self.pid, self.peak_kib, self.running = pid, 0, True
        threading.Thread(target=self._sample, daemon=True).start()

    def _sample(self):
        while self.running:
            try:
                with open("/proc/%d/status" % self.pid) as status:
                    for line in status:
                        if line.startswith("VmRSS:"):
                            self.peak_kib = max(self.peak_kib, int(line.split()[1]))
            except OSError:
                return
            time.sleep(0.1)


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what() if callable(what) else what
        time.sleep(0.05)


def main():
    fake_cloud, vesk_host = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        print("hostile service end to end: skipped (no X display: the host is never ready)")
        return 77
    port = free_port()
    cloud, base = start_service(fake_cloud, port=port)
    relay = Relay(port)
    threading.Thread(target=relay.serve_forever, daemon=True).start()
    host = None
    try:
        with tempfile.TemporaryDirectory() as work:
            config_dir = host_settings(os.path.join(work, "host"), "http://localhost:%d" % relay.server_address[1],
                                       loopback_candidates=False)
            host = Host(vesk_host, config_dir)
            memory = Memory(host.process.pid)
            host.wait_for("phase=ready", "paired=false")
            pad = call(base, "POST", "/v1/pad/devices", {"deviceID": PAD_DEVICE})["accessToken"]

            def pair(code):
                """Sends "pair `code`" until the host takes it: while the previous pairing (with the
                readiness run after it) still runs, the host refuses the command and says so."""
                claims = len(relay.of("claim"))
                deadline = time.monotonic() + 40
                while True:
                    refusals = host.log_tail(10 ** 7).count('"pair" refused')
                    host.send("pair " + code)
                    answered = time.monotonic() + 5
                    while time.monotonic() < answered:
                        if len(relay.of("claim")) > claims:
                            return
                        if host.log_tail(10 ** 7).count('"pair" refused') > refusals:
                            break
                        time.sleep(0.05)
                    assert time.monotonic() < deadline, "the host never took \"pair\":\n" + host.log_tail()
                    time.sleep(0.5)

            def pair_for_real():
                pair(call(base, "POST", "/v1/pad/pairings", {}, pad)["shortCode"])

            pair_for_real()
            host.wait_for("paired=true", "presence=listening")

            def alive(what):
                assert host.process.poll() is None, "the host ended %s:\n%s" % (what, host.log_tail())
                assert memory.peak_kib < RSS_LIMIT_KIB, "the host grew to %d KiB %s" % (memory.peak_kib, what)

            for mode in MODES:
                # The claim gets the bad answer.
                relay.set_modes(claim=mode)
                before = len(relay.of("claim"))
                pair("123456")
                sent = relay.of("claim")[before].arrived
                wait_until(lambda: len(relay.of("claim")) > before and relay.of("claim")[before].ended,
                           CLAIM_TIMEOUT + SLACK + 5, lambda: "the %s claim did not end (%d claims seen):\n%s\n%s" % (
                               mode, len(relay.of("claim")) - before, "\n".join(host.history[-5:]), host.log_tail()))
                claim = relay.of("claim")[before]
                took = claim.ended - sent
                assert took < CLAIM_TIMEOUT + SLACK, "the %s claim took %.1f s" % (mode, took)
                # A re-send would follow at once; give it time to show.
                time.sleep(1.5)
                claims = len(relay.of("claim")) - before
                assert claims == 1, "one \"pair\" sent %d claims against a %s reply" % (claims, mode)
                alive("after a %s claim reply" % mode)

                # A claim that succeeds; the readiness run after it gets the bad answer.
                relay.set_modes(config=mode, turn=mode)
                configs = len(relay.of("config"))
                pair_for_real()
                wait_until(lambda: len(relay.of("config")) > configs and relay.of("config")[configs].ended,
                           CLAIM_TIMEOUT + SLACK + 5,
                           "the %s configuration fetch did not end:\n%s" % (mode, host.log_tail()))
                fetch = relay.of("config")[configs]
                took = fetch.ended - fetch.arrived
                assert took < CLAIM_TIMEOUT + SLACK, "the %s configuration fetch took %.1f s" % (mode, took)
                for probe in relay.of("turn")[:]:
                    if probe.mode == mode and probe.ended:
                        assert probe.ended - probe.arrived < 5 + SLACK, "the %s relay probe took %.1f s" % (
                            mode, probe.ended - probe.arrived)
                host.wait_for("paired=true", timeout=30)
                time.sleep(0.5)
                alive("after a %s configuration reply" % mode)
                print("%s: the claim ended after %.1f s, the configuration fetch after %.1f s, peak %d KiB"
                      % (mode, claim.ended - claim.arrived, fetch.ended - fetch.arrived, memory.peak_kib))

            relay.set_modes()
            for mode in WS_MODES:
                upgrades = relay.upgrades["presence"]
                floods = len(relay.floods)
                overwhelmed = host.log_tail(10 ** 9).count("websocket_overwhelmed")
                log_lines = host.log_tail(10 ** 9).count("\n")
                with relay.lock:
                    relay.ws_mode, relay.ws_socket = mode, "presence"
                # Make the host reconnect its presence: it meets the flood on its next connection.
                pair_for_real()
                wait_until(lambda: len(relay.floods) > floods, 60,
                           lambda: "the host never reconnected its presence for %s:\n%s" % (mode, host.log_tail()))
                if mode == "pingflood":
                    # The host ends the connection itself once too much waits to be written.
                    wait_until(lambda: host.log_tail(10 ** 9).count("websocket_overwhelmed") > overwhelmed,
                               FLOOD_SECONDS + 20, lambda: "the host never ended a pingflood:\n" + host.log_tail())
                    alive("during a presence %s" % mode)
                flood = relay.floods[-1]
                wait_until(lambda: flood.ended is not None, FLOOD_SECONDS + 20,
                           "the %s connection did not end" % mode)
                with relay.lock:
                    relay.ws_mode = None
                alive("during a presence %s" % mode)
                wait_until(lambda: relay.upgrades["presence"] > upgrades, 60,
                           lambda: "the host did not reconnect after a %s:\n%s" % (mode, host.log_tail()))
                host.wait_for("presence=listening", timeout=40)
                written = host.log_tail(10 ** 9).count("\n") - log_lines
                assert written < 5000, "a presence %s wrote %d log lines" % (mode, written)
                alive("after a presence %s" % mode)
                print("%s: the flooded connection took %.1f s (%d bytes sent), %d log lines, peak %d KiB"
                      % (mode, flood.ended - flood.arrived, flood.sent, written, memory.peak_kib))

            if "pingflood" in WS_MODES:
                # A session whose signaling socket meets a service that pings and never reads.
                host.wait_for("presence=listening", timeout=40)
                floods = len(relay.floods)
                overwhelmed = host.log_tail(10 ** 9).count("websocket_overwhelmed")
                with relay.lock:
                    relay.ws_mode, relay.ws_socket = "pingflood", "signaling"
                session = invite(base, pad, timeout=20, interval=0.2)
                wait_until(lambda: len(relay.floods) > floods, 30,
                           lambda: "the host never opened signaling:\n%s" % host.log_tail())
                wait_until(lambda: host.log_tail(10 ** 9).count("websocket_overwhelmed") > overwhelmed,
                           FLOOD_SECONDS + 20, lambda: "the host never ended the signaling pingflood:\n" + host.log_tail())
                flood = relay.floods[-1]
                wait_until(lambda: flood.ended is not None, FLOOD_SECONDS + 20,
                           "the signaling pingflood connection did not end")
                alive("during a signaling pingflood")
                with relay.lock:
                    relay.ws_mode = relay.ws_socket = None
                # The session ends (no tablet answers) and the host is ready again.
                host.wait_for("phase=ready", "session=none", "presence=listening", timeout=90)
                alive("after a signaling pingflood")
                print("signaling pingflood: the flooded connection took %.1f s (%d bytes sent), %d flooded "
                      "connections, peak %d KiB" % (flood.ended - flood.arrived, flood.sent,
                                                    len(relay.floods) - floods, memory.peak_kib))

            relay.set_modes()
            pair_for_real()
            host.wait_for("phase=ready", "paired=true", "presence=listening", timeout=40)
            alive("at the end")
            memory.running = False
            host.send("quit")
            code = host.process.wait(timeout=15)
            assert code == 0, "the host exited with %d:\n%s" % (code, host.log_tail())
            print("hostile service end to end: passed, peak resident memory %d KiB" % memory.peak_kib)
            return 0
    finally:
        if host:
            host.stop()
        relay.shutdown()
        cloud.kill()
        cloud.wait()


if __name__ == "__main__":
    sys.exit(main())
