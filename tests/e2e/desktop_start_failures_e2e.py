#!/usr/bin/env python3
"""What goes wrong at the desktop application's start reaches its log file, where a host started at
login can be asked why, not only standard error. The desktop host (no --headless) with every XDG
folder in a folder of the test's own, no session bus and no journal, Qt drawing offscreen:

Run 1, settings that cannot be read: the host exits 1 and its log says why.
Run 2, no X display: the log says that sessions are unavailable, that there is no session bus (a
second start will not find this one) and that there is no system tray (the dashboard window is the
way in): notices that standard error alone would lose under autostart.
Run 3, a private Xvfb without RandR and no IBus daemon: the log says that the display cannot be
sized and that the input modes switch XKB layouts; then the server is killed and the log says
that the X connection was lost.

usage: desktop_start_failures_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from desktop_log_e2e import without_journal
from e2e_processes import ProcessOutput, free_display_number, host_settings, serves_display, start_service


def log_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_for_record(path, pattern, host, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if re.search(pattern, log_text(path), re.M):
            return
        if host.poll() is not None and not re.search(pattern, log_text(path), re.M):
            break
        time.sleep(0.2)
    raise AssertionError("no record /%s/ in %s; it holds:\n%s" % (pattern, path, log_text(path)[-3000:]))


def record(level, category, text):
    """A record of `level` and `category` whose text starts with `text` (a value in it may be quoted)."""
    return r"^\S+Z %s \[(?:[^\]]*:)?%s\] %s" % (level, category, text)


class Run:
    def __init__(self, work, name, base, settings=None):
        self.root = os.path.join(work, name)
        self.home = os.path.join(self.root, "home")
        config_home = os.path.join(self.root, "config")
        state_home = os.path.join(self.root, "state")
        for folder in (self.root, self.home, config_home):
            os.makedirs(folder, 0o700)
        self.config = os.path.join(config_home, "vesk-host")
        host_settings(self.config, base)
        if settings is not None:
            with open(os.path.join(self.config, "preferences.json"), "w") as f:
                f.write(settings)
        self.log = os.path.join(state_home, "vesk-host", "vesk-host.log")
        self.environment = {key: value for key, value in os.environ.items()
                            if not key.startswith(("XDG_", "DBUS_", "IBUS_"))}
        self.environment.update({
            "HOME": self.home, "XDG_CONFIG_HOME": config_home, "XDG_STATE_HOME": state_home,
            "XDG_DATA_HOME": os.path.join(self.root, "data"), "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "no-bus"),
            "QT_QPA_PLATFORM": "offscreen",
        })

    def start(self, vesk_host, display=None):
        if display:
            self.environment["DISPLAY"] = display
        else:
            self.environment.pop("DISPLAY", None)
        self.err = ProcessOutput(os.path.join(self.root, "stderr"))
        return subprocess.Popen(without_journal([vesk_host, "--config-dir", self.config]), env=self.environment,
                                stdin=subprocess.DEVNULL, stdout=self.err, stderr=self.err)


def stop(host):
    if host.poll() is None:
        host.send_signal(signal.SIGTERM)
        try:
            host.wait(timeout=20)
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait()


def start_xvfb_without_randr():
    first = 150
    while (number := free_display_number(first, 249)) is not None:
        first = number + 1
        server = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                   "-noreset", "-extension", "RANDR"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and server.poll() is None:
            if serves_display(server, number) and subprocess.run(
                    ["xsetroot", "-display", ":%d" % number, "-solid", "#2f5573"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL).returncode == 0:
                return server, ":%d" % number
            time.sleep(0.05)
        server.terminate()
        server.wait()
    raise AssertionError("no Xvfb could be started")


def main():
    fake_cloud, vesk_host = sys.argv[1:3]
    cloud, base = start_service(fake_cloud)
    server = None
    try:
        with tempfile.TemporaryDirectory() as work:
            run = Run(work, "unreadable-settings", base, settings="{ not json")
            host = run.start(vesk_host)
            # The record is written before the window that tells the user, which waits for them.
            try:
                wait_for_record(run.log, record("error", "Startup", r".*cannot open the settings .*preferences\.json"),
                                host)
            finally:
                stop(host)
            print("unreadable settings: logged", flush=True)

            run = Run(work, "no-display", base)
            host = run.start(vesk_host)
            try:
                wait_for_record(run.log, record("error", "Startup", "sessions are unavailable: "), host)
                wait_for_record(run.log, record("default", "Startup",
                                                "no session bus; a second start will not find this one"), host)
                wait_for_record(run.log, record("default", "Startup", "no system tray on this desktop; "
                                                "the dashboard window is the way in"), host)
            finally:
                stop(host)
            print("no display, no session bus, no tray: logged", flush=True)

            server, display = start_xvfb_without_randr()
            run = Run(work, "no-randr", base)
            host = run.start(vesk_host, display)
            try:
                wait_for_record(run.log, record("error", "DisplaySizing",
                                                r"the display cannot be sized to the tablet \(\"?no RandR"), host)
                wait_for_record(run.log, record("default", "InputModes",
                                                r"input modes switch XKB layouts \(no IBus daemon answers\)"), host)
                killed = server.pid
                server.kill()
                server.wait()
                server = None
                # A killed server leaves its lock and socket; they are this run's to clear.
                number = display[1:]
                with open("/tmp/.X%s-lock" % number) as lock:
                    left = lock.read().strip() == str(killed)
                if left:
                    for path in ("/tmp/.X%s-lock" % number, "/tmp/.X11-unix/X%s" % number):
                        try:
                            os.unlink(path)
                        except OSError:
                            pass
                wait_for_record(run.log, record("error", "X11", r'X connection to "?%s"? lost' % display), host)
            finally:
                stop(host)
            print("no RandR, no IBus, the X server lost: logged", flush=True)
    except AssertionError:
        if "run" in locals():
            print("the host's standard error:\n" + (run.err.tail(3000) if hasattr(run, "err") else ""),
                  file=sys.stderr)
        raise
    finally:
        if server:
            server.terminate()
            server.wait()
        cloud.kill()
        cloud.wait()
    print("desktop start failures in the log: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
