#!/usr/bin/env python3
"""Display sizing over real processes on a private Xvfb whose output takes extra modes: the
simulated tablet asks the host to fit its display to a 1366 x 1024 viewport.
  1. the host switches the output's mode, the capture follows it and the tablet decodes video at
     the new size; the tablet ends the session and the host gives the original mode back (seen in
     the output's mode history: the tablet's next session switches it again at once);
  2. the tablet asks again and the host is killed (SIGKILL) with the mode still switched; a host
     started again on the same settings folder gives the original mode back before any session.

usage: display_sizing_e2e.py FAKE_CLOUD VESK_HOST SIM_PAD RANDR_TEST_MODES
Exits 77 (skipped) without Xvfb.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_processes import Host, PadLog, connection_code, host_settings, start_service, start_xvfb, stop_processes

PAD_DEVICE = "9C1E2D3F-4A5B-4C6D-8E7F-0A1B2C3D4E5F"
TABLET = (1366, 1024)


class Modes:
    """The helper that holds the extra modes and reports the output's mode."""

    def __init__(self, binary):
        self.process = subprocess.Popen([binary, "%dx%d" % TABLET, "1024x768"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        fields = dict(part.split("=") for part in self.process.stdout.readline().split())
        self.original = int(fields["original"])
        self.tablet = int(fields["modes"].split(",")[0])

    def query(self):
        self.process.stdin.write("query\n")
        self.process.stdin.flush()
        fields = dict(part.split("=") for part in self.process.stdout.readline().split())
        return int(fields["mode"]), fields["size"]

    def wait_for(self, mode, host=None, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            current = self.query()
            if current[0] == mode:
                return current
            time.sleep(0.1)
        raise AssertionError("the output's mode stayed %s, not %d; the host's log ends:\n%s"
                             % (self.query(), mode, host.log_tail() if host else ""))

    def history(self):
        self.process.stdin.write("history\n")
        self.process.stdin.flush()
        return [int(mode) for mode in self.process.stdout.readline().strip().split("=")[1].split(",")]

    def wait_for_history(self, modes, host, timeout=30):
        """Waits until the output has taken `modes` in this order since the helper started. The
        tablet starts its next session as soon as one ends, so the mode given back between two
        sessions can last a moment only: the history sees it where sampling could miss it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.history()[:len(modes)] == modes:
                return
            time.sleep(0.1)
        raise AssertionError("the output took the modes %s, not %s first; the host's log ends:\n%s"
                             % (self.history(), modes, host.log_tail()))

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=10)


def run_pad(sim_pad, base, work, code_file):
    """Two sessions, each asking for the tablet's size and ended by the tablet after 6 s."""
    report = os.path.join(work, "report.json")
    log = PadLog(os.path.join(work, "sim-pad.log"))
    arguments = [sim_pad, "--api-base-url", base, "--seconds", "6", "--report", report, "--device-id", PAD_DEVICE,
                 "--end-by", "pad,pad", "--display-size", "%dx%d" % TABLET, "--code-file", code_file]
    return subprocess.Popen(arguments, stdout=log, stderr=subprocess.STDOUT), report, log


def main():
    if not shutil.which("Xvfb"):
        print("no Xvfb; skipping", file=sys.stderr)
        return 77
    fake_cloud, vesk_host, sim_pad, modes_tool = sys.argv[1:5]
    server, display = start_xvfb("1920x1080")
    os.environ["DISPLAY"] = display
    cloud, base = start_service(fake_cloud)
    modes = host = pad = None
    # The host writes into its settings folder while it runs: it is stopped before the folder goes.
    with tempfile.TemporaryDirectory() as work:
        try:
            modes = Modes(modes_tool)
            assert modes.query()[0] == modes.original
            code_file = os.path.join(work, "code")
            pad, report_file, pad_log = run_pad(sim_pad, base, work, code_file)
            code = connection_code(pad, code_file)
            config = host_settings(os.path.join(work, "host"), base)
            host = Host(vesk_host, config)
            host.wait_for("phase=ready", "paired=false")
            host.send("pair " + code)

            # 1: sized while the session runs, given back when the tablet ends it.
            host.wait_for("phase=connected", "session=active")
            modes.wait_for(modes.tablet, host)
            host.wait_for("phase=ready", "session=none", timeout=60)
            modes.wait_for_history([modes.original, modes.tablet, modes.original], host)

            # 2: the host is killed with the mode switched; the next start gives it back.
            host.wait_for("phase=connected", "session=active", timeout=60)
            modes.wait_for(modes.tablet, host)
            host.process.kill()
            host.process.wait()
            time.sleep(0.5)
            assert modes.query()[0] == modes.tablet, "the mode went back without the host"
            pad.wait(timeout=60)
            with open(report_file) as f:
                session = json.load(f)["sessions"][0]
            applied = session.get("appliedVideoProfile")
            assert applied and applied["status"] == "applied", (session, pad_log.text()[-3000:])
            assert applied["displaySizingStatus"] == "matched", session
            assert (applied["captureWidth"], applied["captureHeight"]) == TABLET, session
            assert session.get("resizedFrame") == list(TABLET), session
            host = Host(vesk_host, config)
            modes.wait_for(modes.original, host)
            host.wait_for("phase=ready")
            print("display sizing end to end: passed (%s)" % json.dumps(session, sort_keys=True))
            return 0
        finally:
            stop_processes(pad, host, cloud)
            if modes:
                modes.close()
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
