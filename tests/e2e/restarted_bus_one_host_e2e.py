#!/usr/bin/env python3
"""Exactly one desktop host when the session bus is killed and started again, over real processes: a
private Xvfb, a session bus listening at an address of the test's own (a dbus-daemon killed with
SIGKILL and started again at the same address by its process id, never the machine's own), a
system-bus stand-in, and the fake service on 127.0.0.1.

A first host runs and owns the single-instance name. Then, three times each:
- the bus is killed and started again at once, and a later start follows 0.2, 1 or 3 s after;
- a later start begins, and 0.1 s into it the bus is killed, to be started again 3 s later.
Each time the later start ends with exit code 0, the first host stays, and the name belongs to the
first host's process: never two hosts, never a name nobody owns. The first host quits in order at
the end.

usage: restarted_bus_one_host_e2e.py [--case before|during] [--runs N] FAKE_CLOUD_BINARY VESK_HOST_BINARY
(one case, N runs of it: for repeated measurements)
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from e2e_processes import host_settings, private_host_environment, start_service, start_xvfb
from frozen_bus_start_e2e import start_bus
from stalled_bus_second_start_e2e import Hosts, one_left, wait_until_up

SERVICE = "dev.vesk.DesktopHost"
# How long the bus stays away when it is killed 0.1 s into a later start.
AWAY = 3.0
# After the bus is back, how long the name may take to be the first host's again.
CLAIMED_AGAIN = 10.0


class SessionBus:
    """A session bus daemon at a fixed address, killed and started again by its process id."""

    def __init__(self, work):
        self.address = "unix:path=" + os.path.join(work, "session-bus")
        self.log = os.path.join(work, "session-bus.log")
        self.daemon = None

    def start(self):
        with open(self.log, "a") as log:
            self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                            "--address=" + self.address, "--print-address=1"],
                                           stdout=subprocess.PIPE, stderr=log)
        # The daemon prints its address once it listens.
        line = self.daemon.stdout.readline().decode().strip()
        assert line.startswith(self.address), "the session bus daemon said %r" % line

    def kill(self):
        self.daemon.kill()
        self.daemon.wait()
        self.daemon.stdout.close()

    def restart(self, away=0.0):
        self.kill()
        time.sleep(away)
        self.start()

    def stop(self):
        if self.daemon is not None and self.daemon.poll() is None:
            self.daemon.terminate()
            self.daemon.wait()
            self.daemon.stdout.close()


def bus_call(address, method, *arguments):
    reply = subprocess.run(["dbus-send", "--bus=" + address, "--print-reply", "--reply-timeout=2000",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus." + method] + list(arguments),
                           capture_output=True, timeout=10)
    return reply.stdout.decode() if reply.returncode == 0 else None


def owner_process(address):
    """The process id of the name's owner on the bus; None when nobody owns it."""
    owner = bus_call(address, "GetNameOwner", "string:" + SERVICE)
    if owner is None:
        return None
    unique = re.search(r'string "([^"]+)"', owner).group(1)
    pid = bus_call(address, "GetConnectionUnixProcessID", "string:" + unique)
    return int(re.search(r"uint32 (\d+)", pid).group(1)) if pid else None


def owned_by(bus, hosts, host, what):
    """The name is `host`'s within CLAIMED_AGAIN seconds; how long that took."""
    began = time.monotonic()
    while True:
        owner = owner_process(bus.address)
        if owner == host.pid:
            return time.monotonic() - began
        assert host.poll() is None, "%s: the first host ended (%s):\n%s" % (what, host.returncode, hosts.tail(host))
        assert time.monotonic() - began < CLAIMED_AGAIN, "%s: the name's owner is %s, not the first host (%d) %.0f s " \
            "after the bus is back:\n%s" % (what, owner, host.pid, CLAIMED_AGAIN, hosts.tail(host))
        time.sleep(0.1)


def alive(hosts):
    return [host for host in hosts.started if host.poll() is None]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=("before", "during"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("fake_cloud")
    parser.add_argument("vesk_host")
    arguments = parser.parse_args()
    fake_cloud, vesk_host = arguments.fake_cloud, arguments.vesk_host
    later_afters = (0.2, 1.0, 3.0)
    before_runs = [later_afters[run % len(later_afters)] for run in range(arguments.runs)]
    during_runs = range(arguments.runs)
    if arguments.case == "before":
        during_runs = []
    elif arguments.case == "during":
        before_runs = []
    server, display = start_xvfb("1024x768")
    cloud, base = start_service(fake_cloud)
    system = None
    bus = None
    try:
        with tempfile.TemporaryDirectory() as work:
            bus = SessionBus(work)
            bus.start()
            system, system_address = start_bus(work, "system")
            host_settings(os.path.join(work, "settings"), base)
            environment = private_host_environment(
                work, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=bus.address,
                DBUS_SYSTEM_BUS_ADDRESS=system_address, QT_QPA_PLATFORM="xcb")
            hosts = Hosts(vesk_host, environment, work)
            try:
                first = hosts.start("first")
                wait_until_up(hosts, first, display)
                owned_by(bus, hosts, first, "the first start")

                for run, later_after in enumerate(before_runs):
                    what = "bus restarted, a later start %.1f s after" % later_after
                    bus.restart()
                    time.sleep(later_after)
                    later = hosts.start("later-%d" % run)
                    ended_after = one_left(hosts, first, later, what)
                    claimed_after = owned_by(bus, hosts, first, what)
                    assert alive(hosts) == [first], "%s: hosts left: %s" % (what, [h.pid for h in alive(hosts)])
                    print("%s: the later start ended after %.1f s, the first host owns the name (%.1f s more)"
                          % (what, ended_after, claimed_after), flush=True)

                for run in during_runs:
                    what = "bus killed 0.1 s into a later start, back %.0f s later" % AWAY
                    began = time.monotonic()
                    later = hosts.start("during-%d" % run)
                    time.sleep(max(0.0, began + 0.1 - time.monotonic()))
                    bus.restart(AWAY)
                    ended_after = one_left(hosts, first, later, what)
                    claimed_after = owned_by(bus, hosts, first, what)
                    assert alive(hosts) == [first], "%s: hosts left: %s" % (what, [h.pid for h in alive(hosts)])
                    print("%s: the later start ended %.1f s after the bus was back, the first host owns the name "
                          "(%.1f s more)" % (what, ended_after, claimed_after), flush=True)

                hosts.end(first)
            finally:
                hosts.kill_all()
    finally:
        if bus is not None:
            bus.stop()
        if system is not None:
            system.terminate()
            system.wait()
        cloud.kill()
        cloud.wait()
        server.terminate()
        server.wait()
    print("a session bus killed and started again leaves one host: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
