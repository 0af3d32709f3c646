#!/usr/bin/env python3
"""The desktop application's log is where the README says, over real processes on 127.0.0.1 and
the test's X display: the fake service, and the desktop host (no --headless) started as a desktop
session starts it, from the Exec line of the autostart entry the host writes for launch at login.
Every XDG folder and HOME point into a folder of the test's own, there is no session bus, and no
journal (where the machine has systemd, the host runs in a mount namespace in which /run/systemd
is an empty folder).

Run 1, XDG_STATE_HOME set: the host's records are in $XDG_STATE_HOME/vesk-host/vesk-host.log,
one timed line each, readable by the user alone, and none of them on standard error. Run 2,
XDG_STATE_HOME unset: they are in ~/.local/state/vesk-host/vesk-host.log. Each run ends with
SIGTERM, as a logout ends it, and the process exits 0.

usage: desktop_log_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY AUTOSTART_ENTRY_TOOL
Exits 77 (skipped) without an X display.
"""
import os
import re
import shlex
import signal
import stat
import subprocess
import sys
import tempfile
import time

from e2e_processes import host_settings, start_service

RECORD = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (debug|info|default|error|fault) \[[^\]]+\] ")
# How standard error shows a record.
STDERR_RECORD = re.compile(r"^(debug|info|default|error|fault) \[[^\]]+\] ")
# A record that the host's start writes whatever the service answers.
STARTED = re.compile(r"Z (debug|info|default|error|fault) \[[^\]]+\] ")


def exec_line(entry):
    """The Exec line of the desktop entry at `entry`, split into its arguments."""
    with open(entry) as f:
        for line in f:
            if line.startswith("Exec="):
                # The host quotes each argument as the desktop-entry format asks, which these
                # shell rules read alike for the paths and flags it writes.
                return shlex.split(line[len("Exec="):].rstrip("\n"))
    raise AssertionError("no Exec line in %s:\n%s" % (entry, open(entry).read()))


def without_journal(command):
    """`command` run where no journal can be found: the journal's folder hidden where there is one."""
    if not os.path.isdir("/run/systemd/system"):
        return command
    return ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs tmpfs /run/systemd && exec "$0" "$@"', *command]


def catches_sigterm(pid):
    """True once the process has its SIGTERM handler (its orderly quit) in place."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)))
    except OSError:
        pass
    return False


def run_once(command, environment, log_file, work, name):
    """Starts `command`, waits for its log records in `log_file`, ends it with SIGTERM; the file's text."""
    err_path = os.path.join(work, name + ".err")
    with open(err_path, "w") as err:
        host = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
    try:
        deadline = time.monotonic() + 60
        text = ""
        while time.monotonic() < deadline:
            if os.path.exists(log_file):
                with open(log_file, errors="replace") as f:
                    text = f.read()
                if STARTED.search(text) and catches_sigterm(host.pid):
                    break
            if host.poll() is not None:
                break
            time.sleep(0.2)
        with open(err_path, errors="replace") as f:
            err_text = f.read()
        assert host.poll() is None, "the desktop host ended (%s):\n%s" % (host.returncode, err_text[-3000:])
        assert STARTED.search(text), "no start record in %s after 60 s; it holds:\n%s\nstandard error:\n%s" % (
            log_file, text[-3000:], err_text[-3000:])
        host.send_signal(signal.SIGTERM)
        code = host.wait(timeout=20)
        assert code == 0, "the desktop host exited %d after SIGTERM" % code
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
    with open(log_file, errors="replace") as f:
        text = f.read()
    with open(err_path, errors="replace") as f:
        err_text = f.read()
    lines = text.splitlines()
    bad = [line for line in lines if not RECORD.match(line)]
    assert lines and not bad, "lines of %s that are no record:\n%s" % (log_file, "\n".join(bad[:10]))
    assert stat.S_IMODE(os.stat(log_file).st_mode) == 0o600, oct(os.stat(log_file).st_mode)
    assert stat.S_IMODE(os.stat(os.path.dirname(log_file)).st_mode) == 0o700
    on_stderr = [line for line in err_text.splitlines() if STDERR_RECORD.match(line)]
    assert not on_stderr, "records on standard error, not in the file:\n%s" % "\n".join(on_stderr[:10])
    print("%s: %d records in %s" % (name, len(lines), log_file), flush=True)
    return text


def main():
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY; skipping", file=sys.stderr)
        return 77
    fake_cloud, vesk_host, autostart_tool = sys.argv[1:4]
    cloud, base = start_service(fake_cloud)
    try:
        with tempfile.TemporaryDirectory() as work:
            home = os.path.join(work, "home")
            config_home = os.path.join(work, "config")
            state_home = os.path.join(work, "state")
            for folder in (home, config_home):
                os.mkdir(folder, 0o700)
            # The host's default settings folder, $XDG_CONFIG_HOME/vesk-host.
            host_settings(os.path.join(config_home, "vesk-host"), base)
            entry = subprocess.run([autostart_tool, config_home, os.path.abspath(vesk_host)], check=True,
                                   capture_output=True, text=True).stdout.strip()
            command = exec_line(entry)
            assert command[0] == os.path.abspath(vesk_host) and "--launched-at-login" in command, command

            environment = {key: value for key, value in os.environ.items()
                           if not key.startswith("XDG_") and not key.startswith("DBUS_")}
            environment.update({
                "HOME": home, "XDG_CONFIG_HOME": config_home, "XDG_STATE_HOME": state_home,
                "XDG_DATA_HOME": os.path.join(work, "data"), "XDG_CACHE_HOME": os.path.join(work, "cache"),
                # No session bus: a host of the user's own cannot take this start over.
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(work, "no-bus"),
            })
            run_once(without_journal(command), environment, os.path.join(state_home, "vesk-host", "vesk-host.log"),
                     work, "with XDG_STATE_HOME")

            del environment["XDG_STATE_HOME"]
            default_file = os.path.join(home, ".local", "state", "vesk-host", "vesk-host.log")
            run_once(without_journal(command), environment, default_file, work, "without XDG_STATE_HOME")
    finally:
        cloud.kill()
        cloud.wait()
    print("desktop log end to end: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
