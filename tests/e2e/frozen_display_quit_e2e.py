#!/usr/bin/env python3
"""The host quits while its X server accepts connections and answers nothing, over real processes
on 127.0.0.1: a private Xvfb (stopped with SIGSTOP and let go on with SIGCONT by its process id,
never the test's own display), the fake service and the simulated tablet (sim-pad). Each case
starts a host with the server answering, waits until its media session's connections to that
server are open, stops the server and asks the host to quit; the host ends, exit code 0, while
the server stays stopped (it stays so for up to 10 s: a host that waits for it cannot pass):
  1. the headless host that never had a session, by "quit": within 2 s;
  2. the headless host during a tablet session (video flowing), by SIGTERM: within 5 s;
  3. the headless host 2 s after a tablet session ended, by SIGTERM: within 5 s;
  4. the desktop application (its dashboard window on the stopped server), by SIGTERM: within 5 s.

usage: frozen_display_quit_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY SIM_PAD_BINARY
Exits 77 (skipped) without Xvfb.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from desktop_log_e2e import catches_sigterm, without_journal
from desktop_start_failures_e2e import log_text
from e2e_processes import (Host, connection_code, host_settings, report_failure, start_service, start_sim_pad,
                          start_xvfb, stop_processes)
from frozen_bus_start_e2e import window_shown
from frozen_display_start_e2e import host_environment
from session_e2e import DEVICE_NAME, PAD_DEVICE

# The host that never had a session has nothing on the server to close; the others end what
# they still hold on it within the host's teardown budget (2 s) after their orderly quit.
QUIT_LIMIT = 2.0
SESSION_QUIT_LIMIT = 5.0
# Long enough that a host which waits for the server cannot pass for one that does not.
STOPPED_FOR = 10.0
STACK_MADE = "sessions are available"


def wait_for_text(read, text, alive, describe, timeout=60):
    """Until `read()` holds `text` (polled; the host writes it once) while `alive()`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in read():
            return
        assert alive(), "the host ended:\n" + describe()
        time.sleep(0.05)
    raise AssertionError("the host's log never said %r:\n%s" % (text, describe()))


def quit_while_stopped(server, process, ask, limit, label, describe):
    """Stops `server`, asks `process` to quit with `ask()`, and checks that it ends within `limit`
    with exit code 0 while the server stays stopped; the server goes on afterwards."""
    os.kill(server.pid, signal.SIGSTOP)
    try:
        began = time.monotonic()
        ask()
        try:
            code = process.wait(timeout=STOPPED_FOR)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s: no end in %.0f s with the X server stopped:\n%s"
                                 % (label, STOPPED_FOR, describe()))
        took = time.monotonic() - began
    finally:
        os.kill(server.pid, signal.SIGCONT)
    print("%s: quit in %.2f s with the X server stopped" % (label, took), flush=True)
    assert took < limit, "%s: the quit took %.2f s:\n%s" % (label, took, describe())
    assert code == 0, "%s: the host exited with %d:\n%s" % (label, code, describe())


def headless_without_session(server, display, base, vesk_host, work):
    host = Host(vesk_host, host_settings(os.path.join(work, "quiet"), base),
                environment=host_environment(display, work))
    try:
        host.wait_for("display=available", timeout=30)
        wait_for_text(lambda: host.log_tail(1 << 20), STACK_MADE, lambda: host.process.poll() is None, host.log_tail)
        quit_while_stopped(server, host.process, lambda: host.send("quit"), QUIT_LIMIT, "no session", host.log_tail)
    finally:
        host.stop()


def headless_with_session(server, display, base, vesk_host, sim_pad, work, session_over):
    """A tablet session on the headless host; `session_over` lets it end (by the tablet) 2 s
    before the quit, else the quit comes while video flows."""
    label = "2 s after a session" if session_over else "session active"
    folder = os.path.join(work, label.replace(" ", "-"))
    os.mkdir(folder)
    pad, pad_log, code_file, _ = start_sim_pad(
        sim_pad, base, folder, "--seconds", "3" if session_over else "60", "--device-id", PAD_DEVICE,
        "--end-by", "pad" if session_over else "host")
    host = None
    try:
        code = connection_code(pad, code_file, pad_log.text)
        host = Host(vesk_host, host_settings(os.path.join(folder, "host"), base),
                    environment=host_environment(display, folder))
        host.wait_for("phase=ready", "paired=false", timeout=60)
        host.send("pair " + code)
        host.wait_for("phase=connected", "session=active", DEVICE_NAME, timeout=60)
        pad_log.wait_for("session 1: receiving video", pad, timeout=60)
        if session_over:
            host.wait_for("phase=ready", "session=none", "ending=false", timeout=60)
            time.sleep(2)
        quit_while_stopped(server, host.process, lambda: host.process.send_signal(signal.SIGTERM),
                           SESSION_QUIT_LIMIT, label, host.log_tail)
    except AssertionError:
        report_failure(pad_log)
        raise
    finally:
        stop_processes(pad, host)


def desktop_application(server, display, base, vesk_host, work):
    folder = os.path.join(work, "desktop")
    os.mkdir(folder)
    home = os.path.join(folder, "home")
    os.mkdir(home, 0o700)
    environment = {key: value for key, value in host_environment(display, folder).items()
                   if not key.startswith("DBUS_")}
    environment.update({
        "HOME": home, "XDG_STATE_HOME": os.path.join(folder, "state"),
        "XDG_DATA_HOME": os.path.join(folder, "data"), "XDG_CACHE_HOME": os.path.join(folder, "cache"),
        # No session bus: no desktop host of the user's own takes this start over.
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(folder, "no-bus"),
        "QT_QPA_PLATFORM": "xcb",
    })
    log_path = os.path.join(folder, "state", "vesk-host", "vesk-host.log")
    err_path = os.path.join(folder, "desktop.err")

    def describe():
        with open(err_path, errors="replace") as f:
            return "log:\n%s\nstandard error:\n%s" % (log_text(log_path)[-4000:], f.read()[-2000:])

    with open(err_path, "w") as err:
        host = subprocess.Popen(without_journal([vesk_host, "--config-dir", host_settings(os.path.join(folder, "host"),
                                                                                            base)]),
                                env=environment, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
    try:
        alive = lambda: host.poll() is None
        wait_for_text(lambda: log_text(log_path), STACK_MADE, alive, describe)
        deadline = time.monotonic() + 30
        while not (window_shown(display) and catches_sigterm(host.pid)):
            assert alive() and time.monotonic() < deadline, "no dashboard window:\n" + describe()
            time.sleep(0.1)
        quit_while_stopped(server, host, lambda: host.send_signal(signal.SIGTERM), SESSION_QUIT_LIMIT,
                           "desktop application", describe)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def main():
    if shutil.which("Xvfb") is None:
        print("no Xvfb; skipping", file=sys.stderr)
        return 77
    fake_cloud, vesk_host, sim_pad = sys.argv[1], sys.argv[2], sys.argv[3]
    server, display = start_xvfb("1024x768")
    cloud, base = start_service(fake_cloud)
    try:
        with tempfile.TemporaryDirectory() as work:
            headless_without_session(server, display, base, vesk_host, work)
            headless_with_session(server, display, base, vesk_host, sim_pad, work, session_over=False)
            headless_with_session(server, display, base, vesk_host, sim_pad, work, session_over=True)
            desktop_application(server, display, base, vesk_host, work)
        print("quit with a stopped X server: passed", flush=True)
        return 0
    finally:
        os.kill(server.pid, signal.SIGCONT)
        stop_processes(cloud=cloud)
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
