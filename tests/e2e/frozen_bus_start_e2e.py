#!/usr/bin/env python3
"""The desktop application starts while a bus daemon is stopped, over real processes: a private
Xvfb, a session bus and a system-bus stand-in (dbus-daemon, each started by this test and
stopped and let go on by its process id, never the machine's own), and the fake service on
127.0.0.1. For each bus in turn, the daemon is stopped (SIGSTOP) before the host starts: the
host's dashboard window is on the display within 10 s (the bus that does not answer is left out),
the daemon goes on (SIGCONT), and the host still answers: SIGTERM ends it in order, exit code 0.
A session bus left out is said in the host's log (no journal: the log file under XDG_STATE_HOME),
where a host started at login can be asked why a second start did not find it. Once the session
bus answers again, a second start finds the first: exactly one of the two hosts is left (the
second ends at once, exit code 0, having asked the first to show its dashboard).

usage: frozen_bus_start_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from desktop_log_e2e import without_journal
from desktop_start_failures_e2e import log_text, record
from e2e_processes import host_settings, private_host_environment, start_service, start_xvfb

TITLE = b'"Vesk Desktop Host"'


def start_bus(work, name):
    """A dbus-daemon of the test's own: its process and its address."""
    address_file = os.path.join(work, name + ".address")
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


def window_shown(display):
    """True once a window titled as the dashboard is mapped (viewable) on `display`."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"], capture_output=True).stdout
    for line in tree.splitlines():
        if TITLE not in line:
            continue
        window = line.split()[0].decode()
        info = subprocess.run(["xwininfo", "-display", display, "-id", window], capture_output=True).stdout
        if b"Map State: IsViewable" in info:
            return True
    return False


# The record of a session bus left out at start, and of its return.
LEFT_OUT = record("error", "Startup", "the session bus does not answer; the host goes on without it until it does")
BUS_BACK = record("default", "Startup", "the session bus answers now; the host uses it")


def start_with_frozen(label, daemon, vesk_host, environment, display, work):
    err_path = os.path.join(work, label.replace(" ", "-") + ".err")
    log_path = os.path.join(environment["XDG_STATE_HOME"], "vesk-host", "vesk-host.log")
    left_out_before = len(re.findall(LEFT_OUT, log_text(log_path), re.M))
    os.kill(daemon.pid, signal.SIGSTOP)
    frozen = True
    host = None
    try:
        began = time.monotonic()
        with open(err_path, "w") as err:
            host = subprocess.Popen(without_journal([vesk_host, "--config-dir", os.path.join(work, "settings")]),
                                    env=environment, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        shown_after = None
        while time.monotonic() - began < 20 and host.poll() is None:
            if window_shown(display):
                shown_after = time.monotonic() - began
                break
            time.sleep(0.1)
        os.kill(daemon.pid, signal.SIGCONT)
        frozen = False
        with open(err_path, errors="replace") as f:
            err_text = f.read()
        assert host.poll() is None, "the host ended (%s):\n%s" % (host.returncode, err_text[-3000:])
        assert shown_after is not None, "no window after 20 s with the %s stopped:\n%s" % (label, err_text[-3000:])
        print("%s stopped: the dashboard window showed after %.1f s" % (label, shown_after), flush=True)
        assert shown_after < 10, "the window took %.1f s" % shown_after
        # The record is written before the window is made.
        left_out = len(re.findall(LEFT_OUT, log_text(log_path), re.M)) - left_out_before
        expected = 1 if label == "session bus" else 0
        assert left_out == expected, "%d records of the session bus left out with the %s stopped; the log:\n%s" % (
            left_out, label, log_text(log_path)[-3000:])
        if label == "session bus":
            host = second_start_leaves_one(host, vesk_host, environment, work, log_path)
        # The daemon goes on; the host answers its quit as ever.
        time.sleep(0.5)
        host.send_signal(signal.SIGTERM)
        code = host.wait(timeout=20)
        with open(err_path, errors="replace") as f:
            err_text = f.read()
        assert code == 0, "the host exited %d after SIGTERM:\n%s" % (code, err_text[-3000:])
    finally:
        if frozen:
            os.kill(daemon.pid, signal.SIGCONT)
        if host is not None and host.poll() is None:
            host.kill()
            host.wait()


def second_start_leaves_one(first, vesk_host, environment, work, log_path):
    """Once the first host says its session bus answers, a second start: exactly one of the two is
    left within 20 s and stays so; the one that ended exited 0. The one left."""
    deadline = time.monotonic() + 30
    while not re.search(BUS_BACK, log_text(log_path), re.M):
        assert time.monotonic() < deadline, "the bus's return was never logged:\n" + log_text(log_path)[-3000:]
        time.sleep(0.1)
    err_path = os.path.join(work, "second-start.err")
    with open(err_path, "w") as err:
        second = subprocess.Popen(without_journal([vesk_host, "--config-dir", os.path.join(work, "settings")]),
                                  env=environment, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
    try:
        began = time.monotonic()
        while first.poll() is None and second.poll() is None and time.monotonic() - began < 20:
            time.sleep(0.1)
        ended = [process for process in (first, second) if process.poll() is not None]
        assert len(ended) == 1, "%d of the two hosts ended in 20 s after the second start; the log:\n%s" % (
            len(ended), log_text(log_path)[-3000:])
        assert ended[0].returncode == 0, "the host that ended exited %d" % ended[0].returncode
        left = second if ended[0] is first else first
        # The one left stays.
        time.sleep(2)
        assert left.poll() is None, "the host left ended too (%s)" % left.returncode
        print("second start after the session bus came back: the %s start ended after %.1f s, one host left"
              % ("second" if left is first else "first", time.monotonic() - began - 2), flush=True)
        return left
    except BaseException:
        if second.poll() is None:
            second.kill()
            second.wait()
        raise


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
            start_with_frozen("session bus", session, vesk_host, environment, display, work)
            start_with_frozen("system bus", system, vesk_host, environment, display, work)
    finally:
        for daemon in daemons:
            os.kill(daemon.pid, signal.SIGCONT)
            daemon.terminate()
            daemon.wait()
        cloud.kill()
        cloud.wait()
        server.terminate()
        server.wait()
    print("start with a stopped bus daemon: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
