#!/usr/bin/env python3
"""The tablet's Latin/Japanese switch over real processes on 127.0.0.1 and the test's X display:
the fake service, the headless host and the simulated tablet (sim-pad), twice:
  1. with an IBus daemon of the test's own (a temporary home, started and stopped by its process
     id) whose user enabled a Latin and Japanese engines: the host says it switches IBus engines,
     and each request ends on the engine of its mode;
  2. without a daemon, on a display with the layouts us and jp: the host says it switches XKB
     layouts, and each request ends on the layout of its mode;
  3. the daemon started after the host (as both are at login, in no set order): the host, which
     began on the layouts, finds the daemon and switches its engines.

usage: input_modes_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY SIM_PAD_BINARY
Exits 77 (skipped) without an X display, ibus-daemon or gdbus.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from e2e_processes import (Host, PadLog, connection_code, host_settings, read_report, skip_without_display,
    start_service, stop_processes)

PR_SET_CHILD_SUBREAPER = 36


def machine_id():
    for path in ("/var/lib/dbus/machine-id", "/etc/machine-id"):
        try:
            with open(path) as f:
                line = f.readline().strip()
                if line:
                    return line
        except OSError:
            pass
    return None


def address_file(config):
    number = os.environ["DISPLAY"].split(":", 1)[1].split(".")[0]
    return os.path.join(config, "ibus", "bus", "%s-unix-%s" % (machine_id(), number))


def children():
    mine = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == os.getpid():
            mine.append(int(name))
    return mine


class IBusDaemon:
    """ibus-daemon in `root`, with no session bus (so it starts no helper there)."""

    def __init__(self, root, config_exists=False):
        self.root = root
        self.config = os.path.join(root, "config")
        folders = {name: os.path.join(root, name) for name in ("home", "config", "cache", "runtime")}
        for folder in folders.values():
            os.makedirs(folder, mode=0o700, exist_ok=config_exists)
        environment = {"HOME": folders["home"], "XDG_CONFIG_HOME": folders["config"],
                       "XDG_CACHE_HOME": folders["cache"], "XDG_RUNTIME_DIR": folders["runtime"],
                       "DISPLAY": os.environ["DISPLAY"], "PATH": "/usr/bin:/bin",
                       "DBUS_SESSION_BUS_ADDRESS": "disabled:"}
        self.process = subprocess.Popen(["ibus-daemon", "--panel=disable", "--emoji-extension=disable",
                                         "--config=disable"], env=environment,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mark = "IBUS_DAEMON_PID=%d" % self.process.pid
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                with open(address_file(self.config)) as f:
                    if mark in f.read():
                        return
            except OSError:
                pass
            time.sleep(0.05)
        raise AssertionError("ibus-daemon published no address")

    def preload(self, engines):
        """What the user's IBus panel does at the start of a session: the daemon starts the engines
        the user enabled, so that the first switch to one does not wait for its process."""
        with open(address_file(self.config)) as f:
            address = [line.split("=", 1)[1].strip() for line in f if line.startswith("IBUS_ADDRESS=")][0]
        subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.freedesktop.IBus",
                        "--object-path", "/org/freedesktop/IBus",
                        "--method", "org.freedesktop.DBus.Properties.Set", "org.freedesktop.IBus",
                        "PreloadEngines", "<%s>" % repr(engines)],
                       check=True, stdout=subprocess.DEVNULL, timeout=10)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        # The engines it started came to this process (their subreaper) when it ended: they leave
        # once their bus is gone; whichever does not is ended by its id.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                time.sleep(0.05)
        for pid in children():
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def run_session(binaries, work, environment, modes, before_pairing=None):
    """One paired session in which the tablet asks for `modes` in turn; the report and the host's log.
    `before_pairing` runs once the host is ready, before the tablet pairs."""
    fake_cloud, vesk_host, sim_pad = binaries
    cloud, base = start_service(fake_cloud)
    host = pad = pad_log = None
    try:
        code_file = os.path.join(work, "code")
        report_file = os.path.join(work, "report.json")
        pad_log = PadLog(os.path.join(work, "sim-pad.log"))
        pad = subprocess.Popen([sim_pad, "--api-base-url", base, "--code-file", code_file, "--seconds", "3",
                                "--input-mode", ",".join(modes), "--report", report_file],
                               stdout=pad_log, stderr=subprocess.STDOUT)
        code = connection_code(pad, code_file)
        config = host_settings(os.path.join(work, "host"), base)
        host = Host(vesk_host, config, environment=environment)
        host.wait_for("phase=ready", "paired=false")
        if before_pairing:
            before_pairing()
        host.send("pair " + code)
        host.wait_for("phase=connected", "session=active")
        # Its exit status also counts decoded frames, which a busy machine may not deliver in
        # so short a session; the answers to its requests are what this run is about.
        pad.wait(timeout=60)
        assert os.path.exists(report_file), "sim-pad wrote no report: %s" % pad_log.text()[-2000:]
        report = read_report(report_file)
        assert report["offerVerified"], report
        host.wait_for("phase=ready", "session=none")
        return report, host.log_tail(100000)
    finally:
        stop_processes(pad, host, cloud)
        if pad_log:
            pad_log.close()


def set_layouts(layouts):
    subprocess.run(["setxkbmap", "-layout", layouts], check=True)


def main():
    if skip_without_display():
        return 77
    if shutil.which("ibus-daemon") is None or shutil.which("gdbus") is None or machine_id() is None:
        print("no ibus-daemon or gdbus (or no machine id); skipping", file=sys.stderr)
        return 77
    binaries = sys.argv[1:4]
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    have_anthy = os.path.exists("/usr/share/ibus/component/anthy.xml")
    with tempfile.TemporaryDirectory() as work:
        # 1: the user's IBus, with a Japanese input method when one is installed, and a layout.
        daemon = IBusDaemon(os.path.join(work, "ibus"))
        try:
            # The jp layout is listed before the input method: the input method is chosen all the
            # same, as the better way to type Japanese.
            engines = ["xkb:us::eng", "xkb:jp::jpn"] + (["anthy"] if have_anthy else [])
            # The user's IBus settings, in GSettings' key-file form.
            settings = os.path.join(daemon.config, "glib-2.0", "settings")
            os.makedirs(settings)
            with open(os.path.join(settings, "keyfile"), "w") as f:
                f.write("[desktop/ibus/general]\npreload-engines=%s\n" % repr(engines))
            daemon.preload(engines)
            environment = dict(os.environ, XDG_CONFIG_HOME=daemon.config, GSETTINGS_BACKEND="keyfile")
            environment.pop("IBUS_ADDRESS", None)
            session = os.path.join(work, "with-ibus")
            os.mkdir(session)
            report, log = run_session(binaries, session, environment, ["japanese", "latin", "japanese"])
        finally:
            daemon.stop()
        assert "input modes switch IBus engines" in log, log[-3000:]
        japanese = "anthy" if have_anthy else "xkb:jp::jpn"
        assert report.get("inputModeResults") == [
            "japanese japanese applied " + japanese, "latin latin applied xkb:us::eng",
            "japanese japanese applied " + japanese], report

        # 2: no daemon for this user: the display's layouts.
        set_layouts("us,jp")
        try:
            empty = os.path.join(work, "no-ibus-config")
            os.mkdir(empty, 0o700)
            environment = dict(os.environ, XDG_CONFIG_HOME=empty)
            environment.pop("IBUS_ADDRESS", None)
            session = os.path.join(work, "without-ibus")
            os.mkdir(session)
            report, log = run_session(binaries, session, environment, ["japanese", "latin"])
        finally:
            set_layouts("us")
        assert "input modes switch XKB layouts (no IBus daemon answers)" in log, log[-3000:]
        assert report.get("inputModeResults") == ["japanese japanese applied xkb:jp:",
                                                  "latin latin applied xkb:us:"], report
        # 3: the daemon comes after the host; the host looks for it again 10 s after it started.
        root = os.path.join(work, "late-ibus")
        os.mkdir(root)
        config = os.path.join(root, "config")
        environment = dict(os.environ, XDG_CONFIG_HOME=config, GSETTINGS_BACKEND="keyfile")
        environment.pop("IBUS_ADDRESS", None)
        late = []

        def start_daemon():
            started = time.monotonic()
            late.append(IBusDaemon(root, config_exists=True))
            settings = os.path.join(config, "glib-2.0", "settings")
            os.makedirs(settings, exist_ok=True)
            with open(os.path.join(settings, "keyfile"), "w") as f:
                f.write("[desktop/ibus/general]\npreload-engines=%s\n" % repr(["xkb:us::eng", "xkb:jp::jpn"]))
            late[0].preload(["xkb:us::eng", "xkb:jp::jpn"])
            time.sleep(max(0.0, 10.5 - (time.monotonic() - started)))

        session = os.path.join(work, "late")
        os.mkdir(session)
        try:
            os.makedirs(config, mode=0o700)
            report, log = run_session(binaries, session, environment, ["japanese", "latin"], start_daemon)
        finally:
            for daemon in late:
                daemon.stop()
        assert "input modes switch XKB layouts (no IBus daemon answers)" in log, log[-3000:]
        assert "input modes switch IBus engines (its daemon answers now)" in log, log[-3000:]
        assert report.get("inputModeResults") == ["japanese japanese applied xkb:jp::jpn",
                                                  "latin latin applied xkb:us::eng"], report
    print("input modes end to end: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
