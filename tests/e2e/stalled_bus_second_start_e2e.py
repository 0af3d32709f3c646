#!/usr/bin/env python3
"""Exactly one desktop host whatever moment the session bus stalls in, over real processes: a
private Xvfb, a session bus and a system-bus stand-in (dbus-daemon, each started by this test and
stopped and let go on by its process id, never the machine's own), and the fake service on
127.0.0.1.

First, with a host running and owning the name, a second start: the session bus daemon is stopped
(SIGSTOP) at a sweep of moments after the second start (0.1 to 1 s, and densely just before the
time a second start takes to end on a bus that answers, measured first, where its claim is made),
for 4 s, longer than any of the claim's budgets, then goes on (SIGCONT). Each time the second start
ends with exit code 0 and the first host stays: never two hosts for good.

Then, with no host running, a first start meets the same stall: its name request may be answered
after its budget. Once the bus goes on, a later start finds it: the later start ends with exit
code 0, the first stays.

usage: stalled_bus_second_start_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from desktop_log_e2e import without_journal
from e2e_processes import host_settings, private_host_environment, start_service, start_xvfb
from frozen_bus_start_e2e import start_bus, window_shown

# Longer than the connect, the name request and the start's wait for them.
STALL = 4.0
# After the bus goes on, how long a start that lost may take to end.
SETTLE = 20.0
# Fixed moments of a start, and fractions of the time a second start takes to end on a bus that
# answers (measured first): a start reaches its claim just before that end, at a moment that
# moves with the machine's load, and the sweep is dense there.
FIXED_MOMENTS = (0.1, 0.25, 0.5, 0.75, 1.0)
NEAR_THE_CLAIM = (0.6, 0.7, 0.78, 0.85, 0.9, 0.95, 1.0)
LONE_NEAR_THE_CLAIM = (0.7, 0.85, 1.0)


class Hosts:
    """The host processes of one run, each with its standard error in a file of its own."""

    def __init__(self, vesk_host, environment, work):
        self.vesk_host = vesk_host
        self.environment = environment
        self.work = work
        self.started = []

    def start(self, label):
        err_path = os.path.join(self.work, label + ".err")
        with open(err_path, "w") as err:
            command = without_journal([self.vesk_host, "--config-dir", os.path.join(self.work, "settings")])
            host = subprocess.Popen(command, env=self.environment, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        host.err_path = err_path
        self.started.append(host)
        return host

    @staticmethod
    def tail(host):
        with open(host.err_path, errors="replace") as f:
            return f.read()[-3000:]

    def end(self, host):
        """SIGTERM ends a host in order: exit code 0."""
        host.send_signal(signal.SIGTERM)
        code = host.wait(timeout=20)
        assert code == 0, "the host exited %d after SIGTERM:\n%s" % (code, self.tail(host))

    def kill_all(self):
        for host in self.started:
            if host.poll() is None:
                host.kill()
                host.wait()


def wait_until_up(hosts, host, display):
    """The host's dashboard is on the display: its claim has been decided."""
    began = time.monotonic()
    while not window_shown(display):
        assert host.poll() is None, "the host ended (%s):\n%s" % (host.returncode, hosts.tail(host))
        assert time.monotonic() - began < 20, "no window after 20 s:\n" + hosts.tail(host)
        time.sleep(0.1)


def stall(daemon, after, started):
    """Stops the bus daemon `after` seconds past `started` for STALL seconds."""
    time.sleep(max(0.0, started + after - time.monotonic()))
    os.kill(daemon.pid, signal.SIGSTOP)
    try:
        time.sleep(STALL)
    finally:
        os.kill(daemon.pid, signal.SIGCONT)


def one_left(hosts, winner, loser, what):
    """`loser` ends with exit code 0 within SETTLE seconds of the bus going on; `winner` stays."""
    began = time.monotonic()
    while loser.poll() is None and time.monotonic() - began < SETTLE:
        assert winner.poll() is None, "%s: the host that owns the name ended (%s):\n%s" % (
            what, winner.returncode, hosts.tail(winner))
        time.sleep(0.1)
    assert loser.poll() is not None, "%s: two hosts run %.0f s after the bus went on; the later one:\n%s" % (
        what, SETTLE, hosts.tail(loser))
    assert loser.returncode == 0, "%s: the later start exited %d:\n%s" % (what, loser.returncode, hosts.tail(loser))
    ended_after = time.monotonic() - began
    time.sleep(1)
    assert winner.poll() is None, "%s: the host left ended too (%s)" % (what, winner.returncode)
    return ended_after


def main():
    fake_cloud, vesk_host = sys.argv[1:3]
    server, display = start_xvfb("1024x768")
    cloud, base = start_service(fake_cloud)
    daemons = []
    try:
        with tempfile.TemporaryDirectory() as work:
            session, session_address = start_bus(work, "session")
            daemons.append(session)
            system, system_address = start_bus(work, "system")
            daemons.append(system)
            host_settings(os.path.join(work, "settings"), base)
            environment = private_host_environment(
                work, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=session_address,
                DBUS_SYSTEM_BUS_ADDRESS=system_address, QT_QPA_PLATFORM="xcb")
            hosts = Hosts(vesk_host, environment, work)
            try:
                first = hosts.start("first")
                wait_until_up(hosts, first, display)
                ends = []
                for run in range(3):
                    began = time.monotonic()
                    second = hosts.start("calibration-%d" % run)
                    code = second.wait(timeout=30)
                    assert code == 0, "a second start on a bus that answers exited %d:\n%s" % (code, hosts.tail(second))
                    ends.append(time.monotonic() - began)
                end = sorted(ends)[1]
                print("a second start ends %.2f s after it starts (of %s)" % (end, ", ".join("%.2f" % e for e in ends)),
                      flush=True)
                moments = sorted(set(FIXED_MOMENTS) | {round(end * f, 3) for f in NEAR_THE_CLAIM})
                for moment in moments:
                    second = hosts.start("second-%.2f" % moment)
                    stall(session, moment, time.monotonic())
                    ended_after = one_left(hosts, first, second, "bus stopped %.2f s into the second start" % moment)
                    print("bus stopped %.2f s into the second start for %.0f s: the second start ended %.1f s "
                          "after the bus went on, one host left" % (moment, STALL, ended_after), flush=True)
                hosts.end(first)

                for moment in sorted({round(end * f, 3) for f in LONE_NEAR_THE_CLAIM}):
                    lone = hosts.start("lone-%.2f" % moment)
                    stall(session, moment, time.monotonic())
                    wait_until_up(hosts, lone, display)
                    # Time for a claim left pending to hear the bus again.
                    time.sleep(2)
                    later = hosts.start("later-%.2f" % moment)
                    ended_after = one_left(hosts, lone, later, "bus stopped %.2f s into a lone start" % moment)
                    print("bus stopped %.2f s into a lone start for %.0f s: a later start ended after %.1f s, "
                          "one host left" % (moment, STALL, ended_after), flush=True)
                    hosts.end(lone)
            finally:
                hosts.kill_all()
    finally:
        for daemon in daemons:
            os.kill(daemon.pid, signal.SIGCONT)
            daemon.terminate()
            daemon.wait()
        cloud.kill()
        cloud.wait()
        server.terminate()
        server.wait()
    print("a stalled session bus leaves one host: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
