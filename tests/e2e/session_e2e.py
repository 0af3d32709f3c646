#!/usr/bin/env python3
"""A whole session over real processes on 127.0.0.1 and the test's X display: the fake service,
the headless host with its media session, and the simulated tablet (sim-pad). The tablet shows a
connection code, the host claims it, the tablet asks for a session, the host's signed offer is
verified, the peers connect, video arrives, the tablet clicks and types and then ends the session;
the host reports the connection, returns to ready, reopens presence and quits cleanly.

usage: session_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY SIM_PAD_BINARY
Exits 77 (skipped) without an X display.
"""
import json
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Host:
    def __init__(self, binary, config_dir):
        self.process = subprocess.Popen([binary, "--headless", "--config-dir", config_dir], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        encoding="utf-8")
        self.lines = queue.Queue()
        self.history = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def wait_for(self, *parts, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.history.append(line)
            if all(part in line for part in parts):
                return line
        raise AssertionError("host never reported %s; saw:\n%s" % (parts, "\n".join(self.history)))


def main():
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY; skipping", file=sys.stderr)
        return 77
    fake_cloud, vesk_host, sim_pad = sys.argv[1], sys.argv[2], sys.argv[3]
    port = free_port()
    base = "http://localhost:%d" % port
    cloud = subprocess.Popen([fake_cloud, "--port", str(port)], stdout=subprocess.PIPE, text=True)
    host = None
    pad = None
    try:
        if "listening" not in cloud.stdout.readline():
            raise AssertionError("the fake service did not start")
        with tempfile.TemporaryDirectory() as work:
            code_file = os.path.join(work, "code")
            report_file = os.path.join(work, "report.json")
            pad_log = open(os.path.join(work, "sim-pad.log"), "w+")
            pad = subprocess.Popen([sim_pad, "--api-base-url", base, "--code-file", code_file, "--seconds", "4",
                                    "--click", "0.5,0.5", "--type", "vesk", "--report", report_file],
                                   stdout=pad_log, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + 20
            while not (os.path.exists(code_file) and os.path.getsize(code_file) > 0):
                if pad.poll() is not None or time.monotonic() > deadline:
                    pad_log.seek(0)
                    raise AssertionError("sim-pad made no connection code: %s" % pad_log.read())
                time.sleep(0.1)
            with open(code_file) as f:
                code = f.readline().strip()

            config = os.path.join(work, "host")
            os.mkdir(config, 0o700)
            # Only loopback exists where this runs, so the session needs loopback candidates.
            with open(os.path.join(config, "preferences.json"), "w") as settings:
                json.dump({"VeskAPIBaseURL": base, "vesk.secretStore": "memory",
                           "vesk.allowLoopbackCandidates": True}, settings)
            host = Host(vesk_host, config)
            host.wait_for("phase=ready", "paired=false")
            host.send("pair " + code)
            host.wait_for("phase=connected", "session=active")

            status = pad.wait(timeout=60)
            pad_log.seek(0)
            assert status == 0, "sim-pad exited with %d: %s" % (status, pad_log.read()[-2000:])
            with open(report_file) as f:
                report = json.load(f)
            assert report["offerVerified"], report
            assert report["framesDecoded"] >= 1, report
            assert report["frameWidth"] > 0 and report["frameHeight"] > 0, report

            host.wait_for("phase=ready", "session=none", "ending=false", "presence=listening")
            host.send("quit")
            code = host.process.wait(timeout=15)
            assert code == 0, "the host exited with %d" % code
            print("session end to end: passed (%s)" % json.dumps(report, sort_keys=True))
            return 0
    finally:
        for process in (pad, host.process if host else None):
            if process and process.poll() is None:
                process.kill()
                process.wait()
        cloud.kill()
        cloud.wait()


if __name__ == "__main__":
    sys.exit(main())
