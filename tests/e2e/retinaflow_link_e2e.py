#!/usr/bin/env python3
"""RetinaFlow's active mode on a shaped loopback link, over real processes on 127.0.0.1 and the test's
X display: the fake service (fast lane and RetinaFlow on), the test host with its release policy
opened (vesk-test-host --open-detail-plane, the only host that requests the active mode) and the
simulated tablet asking for the retina profile. The link is the loopback interface of the test's
own network namespace, shaped with tc (tbf) between phases of one session:

1. unlimited, a still window of text for 180 s (90 s with a blinking cursor, 90 s with nothing
   moving at all), then a window that adds about six typed characters a second for 120 s: once
   granted, the active mode is never withdrawn (asserted);
2. 12 Mbit/s, a window scrolling random text without pause (measured);
3. 4 Mbit/s, the same scrolling window (measured);
4. 20 Mbit/s, still for 90 s: no grant comes back (asserted; a still screen shows nothing of a
   link that has shown its limit).

The host's log gives the authority records ("c1_authority ... authority_mode=... source=
adaptive_health"), the active mode's applications ("state=... max_mbps=... pressure=...") and the
send side's estimates and the tablet's picture-loss requests (the statistics summary); the script
prints the figures of each phase. The windows are text_window.py's: plain X windows that need no
terminal and no privileges, so that the test runs for a normal user too.

usage: retinaflow_link_e2e.py FAKE_CLOUD_BINARY SIM_PAD_BINARY VESK_TEST_HOST_BINARY
Exits 77 (skipped) without an X display, where the text window cannot start (neither Tk nor GTK 3) or where tc
cannot shape the loopback.
Runs for about nine minutes.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_processes import (Host, PadLog, connection_code, free_port, host_settings, report_failure, start_fake_cloud,
                           stop_processes)

FEATURES = "fastLaneEnabled,retinaFlowEnabled"
AUTHORITY = re.compile(r"\[RetinaFlow\] c1_authority .*authority_mode=(\w+) reason=(\S+) source=adaptive_health")
APPLIED = re.compile(r"\[RetinaFlow\] state=(\w+) fps=(\d+) max_mbps=([0-9.]+) pressure=(\w+)")
ESTIMATE = re.compile(r" available_out_mbps=([0-9.]+) ")
SENT = re.compile(r" transport_send_mbps=([0-9.]+) ")
PLI = re.compile(r" pli=(\d+) ")
STATS = re.compile(r"^.*\[WebRTCStats\] .*$", re.M)


def shape(rate_mbit):
    """The loopback's egress limited to `rate_mbit` (None: unlimited)."""
    subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], stderr=subprocess.DEVNULL)
    if rate_mbit is not None:
        subprocess.run(["tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "%dmbit" % rate_mbit,
                        "burst", "64kb", "latency", "100ms"], check=True)


def moves(text, after, mode=None):
    """The authority's moves past character `after`, from `mode`: (grants, withdrawals, mode at the
    end, the reasons of the withdrawals)."""
    grants = withdrawals = 0
    reasons = []
    for match in AUTHORITY.finditer(text, after):
        new = match.group(1)
        if new != mode:
            if new == "active":
                grants += 1
            elif mode == "active":
                withdrawals += 1
                reasons.append(match.group(2))
        mode = new
    return grants, withdrawals, mode, reasons


def withdrawal_context(text, samples=10):
    """For each withdrawal, the statistics samples the host read before it and its record: what the
    rules counted, which the end of the log no longer holds on a failure."""
    found = []
    mode = None
    for match in AUTHORITY.finditer(text):
        new = match.group(1)
        if mode == "active" and new != "active":
            found.append("\n".join(STATS.findall(text, 0, match.start())[-samples:] + [match.group(0)]))
        mode = new
    return "\n\n".join(found) or "none"


class Run:
    def __init__(self, host):
        self.host = host

    def text(self):
        return self.host.log_tail(10 ** 9)

    def mark(self):
        return len(self.text()), time.monotonic()

    def mode(self, before):
        return moves(self.text()[:before], 0)[2]

    def phase(self, name, seconds):
        """Waits `seconds`; returns the log between, and prints the phase's figures."""
        start, _ = self.mark()
        time.sleep(seconds)
        text = self.text()
        grants, withdrawals, mode, reasons = moves(text, start, self.mode(start))
        applied = [m.groups() for m in APPLIED.finditer(text, start)]
        estimates = [float(e) for e in ESTIMATE.findall(text[start:])]
        sent = [float(e) for e in SENT.findall(text[start:])]
        # The counter before the phase is the last one the summary printed before it.
        plis = [int(p) for p in PLI.findall(text[:start])[-1:] + PLI.findall(text[start:])]
        print("%s (%d s): grants %d, withdrawals %d %s, authority at the end %s, applications %d, "
              "ceilings by state %s, pressures %s, estimate %s Mbit/s, sent %s Mbit/s, "
              "picture-loss requests %.1f a minute"
              % (name, seconds, grants, withdrawals, reasons, mode, len(applied),
                 sorted(set((a[0], a[2]) for a in applied)), sorted(set(a[3] for a in applied)),
                 "%.1f...%.1f" % (min(estimates), max(estimates)) if estimates else "none",
                 "%.1f...%.1f" % (min(sent), max(sent)) if sent else "none",
                 (plis[-1] - plis[0]) * 60.0 / seconds if len(plis) > 1 else 0.0))
        return start, text, grants, withdrawals, applied


def session_run(fake_cloud, test_host, sim_pad, work, unmoving_command, typing_command, scrolling_command):
    port = free_port()
    base = "http://localhost:%d" % port
    cloud = start_fake_cloud(fake_cloud, port, ("--retina-fusion", FEATURES))
    host = pad = log = scrolling = None
    try:
        code_file = os.path.join(work, "pad.code")
        log = PadLog(os.path.join(work, "pad.log"))
        pad = subprocess.Popen([sim_pad, "--api-base-url", base, "--code-file", code_file, "--seconds", "720",
                                "--report", os.path.join(work, "pad.json"), "--detail-plane", "--h264-level", "5.2"],
                               stdout=log, stderr=subprocess.STDOUT)
        code = connection_code(pad, code_file, lambda: log.text()[-2000:])
        host = Host(test_host, host_settings(os.path.join(work, "host"), base), arguments=("--open-detail-plane",))
        host.wait_for("phase=ready", "paired=false")
        host.send("pair " + code)
        host.wait_for("phase=connected", "session=active")
        run = Run(host)
        deadline = time.monotonic() + 60
        while moves(run.text(), 0)[2] != "active":
            assert time.monotonic() < deadline, "no grant within 60 s of connecting:\n" + run.text()[-6000:]
            time.sleep(0.5)
        granted = time.monotonic()

        withdrawals = {}
        withdrawals["still"] = run.phase("unlimited, still, blinking cursor", 90)[3]
        for name, command, seconds in (("still, nothing moving", unmoving_command, 90),
                                       ("typing", typing_command, 120)):
            window = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                withdrawals[name] = run.phase("unlimited, " + name, seconds)[3]
            finally:
                window.kill()
                window.wait()
        print("unlimited: withdrawals %s" % withdrawals)
        assert not any(withdrawals.values()), "the grant was withdrawn on an unlimited link"

        # The shaped phases are measured and printed: how the stack's own estimator reads a tbf
        # link is the stack's, not this host's, so only the unlimited link and the health gate of a
        # restored link are asserted.
        shape(12)
        scrolling = subprocess.Popen(scrolling_command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        run.phase("12 Mbit/s, scrolling, first 10 s", 10)
        _, _, grants, withdrawals, applied = run.phase("12 Mbit/s, scrolling, after 10 s", 45)
        pressures = [a[3] for a in applied]
        print("12 Mbit/s: %d pressure changes among the applications after 10 s"
              % sum(1 for i in range(1, len(pressures)) if pressures[i] != pressures[i - 1]))

        shape(4)
        run.phase("4 Mbit/s, scrolling", 45)
        scrolling.kill()
        scrolling.wait()
        scrolling = None

        # The restored link: a still screen shows nothing of it, and once the link has shown its
        # limit only load shows it again, so no grant comes back on a still screen. That load gives
        # it back is tested on virtual time: scrolling on an unlimited loopback link sent bursts
        # above 80 Mbit/s, and in one run the host then aborted on a check inside the stack's RTCP
        # sender.
        shape(20)
        start, _ = run.mark()
        before = run.mode(start)
        run.phase("20 Mbit/s, still", 90)
        grants, _, mode, _ = moves(run.text(), start, before)
        print("20 Mbit/s, still: authority %s before, %s after 90 s (grants %d)" % (before, mode, grants))
        assert grants == 0, "granted again on what a still screen showed of the link"
        print("whole run: %.0f s from the first grant" % (time.monotonic() - granted))
    except AssertionError:
        report_failure(log, host, 20000)
        if host:
            print("statistics before each withdrawal:\n" + withdrawal_context(host.log_tail(10 ** 9)), file=sys.stderr)
        raise
    finally:
        # For a closer look at a run: VESK_KEEP_HOST_LOG names where the host's whole log is copied.
        if host and os.environ.get("VESK_KEEP_HOST_LOG"):
            shutil.copy(host.log.path, os.environ["VESK_KEEP_HOST_LOG"])
        shape(None)
        if scrolling:
            scrolling.kill()
            scrolling.wait()
        stop_processes(pad, host, cloud)


def main():
    if not os.environ.get("DISPLAY"):
        print("no DISPLAY; skipping", file=sys.stderr)
        return 77
    if not shutil.which("tc"):
        print("no tc; skipping", file=sys.stderr)
        return 77
    # Shaping needs packets no larger than the bucket, and the right to change this namespace's
    # loopback: without it the test proves nothing.
    if subprocess.run(["ip", "link", "set", "lo", "mtu", "1500"], stderr=subprocess.DEVNULL).returncode != 0:
        print("cannot change the loopback here; skipping", file=sys.stderr)
        return 77
    try:
        shape(100)
        shape(None)
    except subprocess.CalledProcessError:
        print("tc cannot shape the loopback here; skipping", file=sys.stderr)
        return 77
    fake_cloud, sim_pad, test_host = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory() as work:
        text_file = os.path.join(work, "text")
        with open(text_file, "w") as f:
            for line in range(60):
                f.write("%03d The quick brown fox jumps over the lazy dog; 0123456789\n" % line)
        window = [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "text_window.py")]
        # A still window whose cursor blinks every 1.5 s: a new picture every 1.5 s (between them the
        # capture reports nothing and the host gives the stream its last picture again each second).
        still = subprocess.Popen(window + ["blinking", text_file], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        # Nothing moving: a window over it with the same text and no cursor.
        unmoving_command = window + ["still", text_file]
        # Typing: a window over it that adds about six characters a second, in lines of 60.
        typing_command = window + ["typing", text_file]
        # Moving content: a window over it that scrolls without pause.
        scrolling_command = window + ["scrolling", text_file]
        try:
            time.sleep(1.5)
            # A window that ends at once shows nothing, and every phase would pass on an empty
            # desktop.
            if still.poll() is not None:
                print("the text window cannot start here (neither Tk nor GTK 3?); skipping", file=sys.stderr)
                return 77
            session_run(fake_cloud, test_host, sim_pad, work, unmoving_command, typing_command, scrolling_command)
        finally:
            still.kill()
            still.wait()
    print("RetinaFlow on a shaped link: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
