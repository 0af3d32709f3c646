#!/usr/bin/env python3
"""The headless host on its default secret store (Secret Service: a gnome-keyring of the test's
own, unlocked, on a session bus of the test's own; both started by this test and stopped and let
go on by their process ids, never the machine's own), the fake service on 127.0.0.1.

1. The bus daemon is stopped (SIGSTOP) for 10 s while the host pairs. All the while a command is
   sent every 20 ms; each is answered (its "unknown command" line) within 1 s. A main thread that
   waited on the store would show the whole 10 s stop; a loaded scheduler stays far under 1 s.
   The host pairs once the daemon goes on.
2. The daemon is stopped again and the host unregisters (which writes to the store); "quit"
   ends it within 5 s although the call in the store is still stuck.
3. A host started while the daemon is stopped gives its first status line at once and answers
   every command within 1 s; once the daemon goes on it restores its registration.
4. The desktop application (its window on an Xvfb of the test's own) starts, registered, while the
   daemon is stopped, which stays stopped until the window shows (the bus is left out at start).
   Within 10 s of the daemon going on the host takes the bus back, presence starts and a
   readiness run ends (the host's log says each); SIGTERM then ends it with code 0.

usage: frozen_keyring_bus_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY
"""
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time

from desktop_log_e2e import without_journal
from desktop_start_failures_e2e import log_text
from e2e_processes import call, host_settings, private_host_environment, start_service, start_xvfb
from frozen_bus_start_e2e import window_shown

PAD_DEVICE = "9A3C2B1D-4E5F-4A6B-8C7D-0E1F2A3B4C5D"
STOP_SECONDS = 10
PING_EVERY = 0.02
LONGEST_ANSWER = 1.0


class TimedHost:
    """`vesk-host --headless` whose status lines and standard-error lines are read as they come,
    each with the time it arrived."""

    def __init__(self, binary, config_dir, environment):
        self.began = time.monotonic()
        self.process = subprocess.Popen([binary, "--headless", "--config-dir", config_dir], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, encoding="utf-8",
                                        env=environment)
        self.lines = queue.Queue()
        self.answers = queue.Queue()
        self.history = []
        self.errors = []
        threading.Thread(target=self._read_status, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read_status(self):
        for line in self.process.stdout:
            self.lines.put((time.monotonic(), line.rstrip("\n")))

    def _read_errors(self):
        for line in self.process.stderr:
            now = time.monotonic()
            self.errors.append(line.rstrip("\n"))
            if "unknown command" in line:
                self.answers.put(now)

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def wait_for(self, *parts, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                at, line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.history.append(line)
            if all(part in line for part in parts):
                return at, line
        raise AssertionError("host never reported %s; saw:\n%s\nits log ends:\n%s"
                             % (parts, "\n".join(self.history[-20:]), "\n".join(self.errors[-40:])))

    def ping_for(self, seconds):
        """Sends a command the host does not know every 20 ms for `seconds`; the longest time one
        took to be answered."""
        longest = 0.0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            sent = time.monotonic()
            self.send("ping")
            try:
                answered = self.answers.get(timeout=5)
            except queue.Empty:
                raise AssertionError("a command went unanswered for 5 s; the log ends:\n" + "\n".join(self.errors[-40:]))
            longest = max(longest, answered - sent)
            time.sleep(max(0.0, PING_EVERY - (time.monotonic() - sent)))
        return longest

    def wait_idle(self, timeout=30):
        """Returns once the host takes a command that starts an action (a "pair" without a code,
        which ends at once): the action before it has ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            seen = len(self.errors)
            self.send("pair -")
            self.send("ping")
            self.answers.get(timeout=5)
            if not any('"pair" refused' in line for line in self.errors[seen:]):
                return
            time.sleep(0.2)
        raise AssertionError("the host's action never ended")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def start_bus(work):
    address_file = os.path.join(work, "bus.address")
    with open(address_file, "w") as out:
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                  stdout=out, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open(address_file) as f:
            address = f.readline().strip()
        if address:
            return daemon, address
        time.sleep(0.05)
    daemon.kill()
    daemon.wait()
    raise AssertionError("dbus-daemon said no address")


def start_keyring(environment):
    """An unlocked gnome-keyring with only its Secret Service, in the foreground (its own process
    id), on the test's bus; returns once the service answers there."""
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=environment)
    keyring.stdin.write(b"pw")
    keyring.stdin.close()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        asked = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.secrets"], capture_output=True, env=environment, timeout=10)
        if b"boolean true" in asked.stdout:
            return keyring
        time.sleep(0.1)
    keyring.kill()
    keyring.wait()
    raise AssertionError("gnome-keyring never took the Secret Service name")


class Frozen:
    """SIGSTOP on entry, SIGCONT on exit (also on failure)."""

    def __init__(self, daemon):
        self.daemon = daemon

    def __enter__(self):
        os.kill(self.daemon.pid, signal.SIGSTOP)
        self.since = time.monotonic()
        return self

    def __exit__(self, *exc):
        os.kill(self.daemon.pid, signal.SIGCONT)
        return False


def pair_while_frozen(vesk_host, config_dir, environment, bus, base):
    host = TimedHost(vesk_host, config_dir, environment)
    try:
        host.wait_for("phase=ready", "paired=false", "secrets=available")
        pad = call(base, "POST", "/v1/pad/devices", {"deviceID": PAD_DEVICE})["accessToken"]
        pairing = call(base, "POST", "/v1/pad/pairings", {}, pad)
        with Frozen(bus) as frozen:
            host.send("pair " + pairing["shortCode"])
            longest = host.ping_for(STOP_SECONDS)
            resumed = time.monotonic()
        print("pairing with the bus daemon stopped %d s: the longest answer took %.1f ms"
              % (STOP_SECONDS, longest * 1000), flush=True)
        assert longest <= LONGEST_ANSWER, "the main thread waited %.1f ms" % (longest * 1000)
        at, line = host.wait_for("paired=true", timeout=30)
        print("paired %.2f s after the pair command (%.2f s after the daemon went on)"
              % (at - frozen.since, at - resumed), flush=True)
        assert call(base, "GET", "/v1/pad/pairings/" + pairing["pairingID"], None, pad)["claimed"]

        # A store call stuck on the stopped bus does not hold the exit. The pairing (and the
        # readiness run it ends with) is over first: a "pair" without a code is then taken
        # (and ends at once with the prompt) instead of being refused.
        host.wait_idle()
        with Frozen(bus):
            host.send("unregister")
            time.sleep(1.0)
            asked = time.monotonic()
            host.send("quit")
            code = host.process.wait(timeout=15)
            took = time.monotonic() - asked
        print("quit with a store call stuck: ended after %.2f s, code %d" % (took, code), flush=True)
        assert code == 0, "the host exited with %d:\n%s" % (code, "\n".join(host.errors[-40:]))
        assert took < 5, "quitting took %.2f s" % took
    finally:
        host.stop()


def start_while_frozen(vesk_host, config_dir, environment, bus):
    with Frozen(bus) as frozen:
        host = TimedHost(vesk_host, config_dir, environment)
        try:
            at, line = host.wait_for("phase=", timeout=STOP_SECONDS)
            first = at - host.began
            longest = host.ping_for(STOP_SECONDS - (time.monotonic() - frozen.since))
        except BaseException:
            host.stop()
            raise
    try:
        print("start with the bus daemon stopped: first status after %.2f s, the longest answer took %.1f ms"
              % (first, longest * 1000), flush=True)
        assert first < 3, "the first status took %.2f s" % first
        assert longest <= LONGEST_ANSWER, "the main thread waited %.1f ms" % (longest * 1000)
        # Once the daemon answers, the stored registration is picked up (start-up retries).
        at, line = host.wait_for("paired=true", "secrets=available", timeout=90)
        print("the stored registration restored %.2f s after the start" % (at - host.began), flush=True)
        host.send("quit")
        code = host.process.wait(timeout=15)
        assert code == 0, "the host exited with %d" % code
    finally:
        host.stop()


# What the desktop host's log says once the bus is back, and what follows from the store it reaches.
BUS_BACK = "the session bus answers now; the host uses it"
PRESENCE_STARTED = "presence_start"
READINESS_RAN = "Version check protocol="


def desktop_start_while_frozen(vesk_host, config_dir, environment, bus, work):
    server, display = start_xvfb("1024x768")
    log_path = os.path.join(environment["XDG_STATE_HOME"], "vesk-host", "vesk-host.log")
    desktop = dict(environment, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    err_path = os.path.join(work, "desktop.err")
    before = len(log_text(log_path))
    host = None
    try:
        with Frozen(bus) as frozen:
            with open(err_path, "w") as err:
                host = subprocess.Popen(without_journal([vesk_host, "--config-dir", config_dir]), env=desktop,
                                        stdin=subprocess.DEVNULL, stdout=err, stderr=err)
            shown = False
            while time.monotonic() - frozen.since < 20 and host.poll() is None and not shown:
                shown = window_shown(display)
                time.sleep(0.1)
            stopped_for = time.monotonic() - frozen.since
        went_on = time.monotonic()
        with open(err_path, errors="replace") as f:
            assert shown, "no window with the bus daemon stopped:\n" + f.read()[-3000:]
        print("desktop start: the bus daemon was stopped %.1f s, until the window showed" % stopped_for, flush=True)
        seen = {}
        while time.monotonic() - went_on < 30 and len(seen) < 3 and host.poll() is None:
            text = log_text(log_path)[before:]
            for name, mark in (("bus", BUS_BACK), ("presence", PRESENCE_STARTED), ("readiness", READINESS_RAN)):
                if name not in seen and mark in text:
                    seen[name] = time.monotonic() - went_on
            time.sleep(0.1)
        print("after the daemon went on: " + ", ".join("%s %.2f s" % item for item in sorted(seen.items())), flush=True)
        for name in ("bus", "presence", "readiness"):
            assert name in seen and seen[name] < 10, "no %s within 10 s of the daemon going on; the log:\n%s" % (
                name, log_text(log_path)[before:][-4000:])
        host.send_signal(signal.SIGTERM)
        code = host.wait(timeout=20)
        assert code == 0, "the desktop host exited with %d" % code
    finally:
        if host is not None and host.poll() is None:
            host.kill()
            host.wait()
        server.terminate()
        server.wait()


def main():
    fake_cloud, vesk_host = sys.argv[1:3]
    for tool in ("dbus-daemon", "dbus-send", "gnome-keyring-daemon"):
        if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode != 0:
            print("skipped: no " + tool)
            return 77
    cloud, base = start_service(fake_cloud)
    bus = keyring = None
    try:
        with tempfile.TemporaryDirectory() as work:
            bus, address = start_bus(work)
            environment = private_host_environment(work, DBUS_SESSION_BUS_ADDRESS=address,
                                                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
            os.mkdir(environment["XDG_RUNTIME_DIR"], 0o700)
            keyring = start_keyring(environment)
            config_dir = host_settings(os.path.join(work, "settings"), base, **{"vesk.secretStore": "secret-service"})
            pair_while_frozen(vesk_host, config_dir, environment, bus, base)
            # Pair again (the unregister above may or may not have ended) so that the next start
            # has a registration to restore.
            host = TimedHost(vesk_host, config_dir, environment)
            try:
                host.wait_for("secrets=available")
                host.wait_idle()
                pad = call(base, "POST", "/v1/pad/devices", {"deviceID": PAD_DEVICE})["accessToken"]
                pairing = call(base, "POST", "/v1/pad/pairings", {}, pad)
                host.send("pair " + pairing["shortCode"])
                host.wait_idle()
                claimed = call(base, "GET", "/v1/pad/pairings/" + pairing["pairingID"], None, pad)["claimed"]
                assert claimed, "the second pairing failed:\n%s\n%s" % ("\n".join(host.errors[-20:]), host.lines.queue)
                host.send("quit")
                assert host.process.wait(timeout=15) == 0
            finally:
                host.stop()
            start_while_frozen(vesk_host, config_dir, environment, bus)
            desktop_start_while_frozen(vesk_host, config_dir, environment, bus, work)
    finally:
        for daemon in (keyring, bus):
            if daemon is not None:
                os.kill(daemon.pid, signal.SIGCONT)
                daemon.terminate()
                daemon.wait()
        cloud.kill()
        cloud.wait()
    print("secret store on a stopped bus: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
