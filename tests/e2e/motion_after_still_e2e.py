#!/usr/bin/env python3
"""Full-screen motion that starts after a still screen, on an unlimited loopback link, over real
processes on 127.0.0.1 and the test's X display: two sessions side by side, each with its own fake
service and simulated tablet (which decodes up to H.264 level 5.2):

- the installed host (`vesk-host --headless`), which never asks for RetinaFlow's active mode;
- the test host with its release policy opened (`vesk-test-host --open-detail-plane`), waited for
  until the active mode is granted.

Both capture the same screen. A window of text covering the whole screen stands still, then
scrolls every 16 ms for a moment, then stands still again, over and over; each still spell lasts
a little longer than a second. That is the worst case for the WebRTC stack's send side: after a
second without a video packet its rate counter starts a new window, and the first pictures of a
full-screen change are large; pushed out within a few milliseconds they read as a send rate of
hundreds of Mbit/s, and the stack's RTCP sender, which spaces its reports by that rate, then draws
a zero interval: a stack built with its debug checks on aborts the process there.

Asserted: neither host ends, and both still send video at the end. The number of motion starts
the hosts survived is printed.

With --screen WxH the run takes place on a private Xvfb of that size, where a frame of full-screen
text encodes to megabytes, with the installed host alone and a tablet that declares a screen of
that size and asks for the native profile (the whole screen, unscaled). --starts, --motion and
--still set the motion starts, each motion's length and the range of the still spells (seconds).

usage: motion_after_still_e2e.py [--screen WxH] [--starts N] [--motion S] [--still A,B]
                                 FAKE_CLOUD_BINARY SIM_PAD_BINARY VESK_HOST_BINARY VESK_TEST_HOST_BINARY
       motion_after_still_e2e.py --window       (the window itself: SIGUSR1 scrolls, SIGUSR2 stops)
Exits 77 (skipped) without an X display (or Xvfb, with --screen) or where the window cannot start
(no Tk). Runs for about four minutes.
"""
import argparse
import base64
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from e2e_processes import (Host, PadLog, connection_code, free_port, host_settings, start_fake_cloud, start_xvfb,
                           stop_processes)

FEATURES = "fastLaneEnabled,retinaFlowEnabled"
STATS_SENT = re.compile(r"\[WebRTCStats\] .*? actual_mbps=([0-9.]+) ")
AUTHORITY = re.compile(r"\[RetinaFlow\] c1_authority .*authority_mode=(\w+) reason=\S+ source=adaptive_health")
# Motion starts, and the still spells before them (seconds); the first still spell is long.
FIRST_STILL = 8.0
MOTION_STARTS = 100
MOTION = 0.5
STILL = (1.0, 1.3)


def window():
    """A full-screen window of random text, drawn with Tk; scrolls four new lines every 16 ms while
    scrolling is on (SIGUSR1 on, SIGUSR2 off); ends on SIGTERM."""
    try:
        import tkinter
        root = tkinter.Tk()
    except Exception:  # no Tk, or no display for it
        return 3
    width, height = root.winfo_screenwidth(), root.winfo_screenheight()
    root.overrideredirect(True)
    root.geometry("%dx%d+0+0" % (width, height))
    view = tkinter.Text(root, font=("Courier", 10), borderwidth=0, highlightthickness=0, insertwidth=0, wrap="none")
    view.pack(fill="both", expand=True)
    columns = width // 6 + 2

    def line():
        return base64.b64encode(os.urandom(columns)).decode()[:columns] + "\n"

    view.insert("end", "".join(line() for _ in range(height // 10 + 10)))
    scrolling = [False]
    signal.signal(signal.SIGUSR1, lambda *_: scrolling.__setitem__(0, True))
    signal.signal(signal.SIGUSR2, lambda *_: scrolling.__setitem__(0, False))
    signal.signal(signal.SIGTERM, lambda *_: root.quit())

    # Python sees a signal only when Tk returns to the interpreter, which this tick does.
    def tick():
        if scrolling[0]:
            view.insert("end", "".join(line() for _ in range(4)))
            if int(view.index("end").split(".")[0]) > 2000:
                view.delete("1.0", "1000.0")
            view.see("end")
        root.after(16, tick)

    root.after(16, tick)
    print("shown", flush=True)
    root.mainloop()
    return 0


class Session:
    """One host with its own fake service and simulated tablet."""

    def __init__(self, name, active, screen=None):
        self.name, self.active, self.screen = name, active, screen
        self.cloud = self.pad = self.host = self.log = None

    def start(self, work, fake_cloud, sim_pad, host_binary):
        active = self.active
        folder = os.path.join(work, self.name)
        os.mkdir(folder)
        port = free_port()
        base = "http://localhost:%d" % port
        self.cloud = start_fake_cloud(fake_cloud, port, ("--retina-fusion", FEATURES) if active else ())
        code_file = os.path.join(folder, "pad.code")
        self.log = PadLog(os.path.join(folder, "pad.log"))
        self.pad = subprocess.Popen([sim_pad, "--api-base-url", base, "--code-file", code_file, "--seconds", "900",
                                     "--report", os.path.join(folder, "pad.json"), "--h264-level", "5.2"]
                                    + (["--detail-plane"] if active else [])
                                    + (["--screen", self.screen, "--video-profile", "native"] if self.screen else []),
                                    stdout=self.log, stderr=subprocess.STDOUT)
        code = connection_code(self.pad, code_file, lambda: self.log.text()[-2000:])
        self.host = Host(host_binary, host_settings(os.path.join(folder, "host"), base),
                         arguments=("--open-detail-plane",) if active else ())
        self.host.wait_for("phase=ready", "paired=false")
        self.host.send("pair " + code)

    def connected(self):
        self.host.wait_for("phase=connected", "session=active", timeout=60)
        self.log.wait_for("session 1: receiving video", self.pad, timeout=60)
        if self.screen:
            applied = "session 1: profile 4 applied (applied) at " + self.screen
            self.log.wait_for(applied, self.pad, timeout=30)

    def mode(self):
        modes = AUTHORITY.findall(self.host.log_tail(10 ** 9))
        return modes[-1] if modes else None

    def ended(self):
        """None while the host runs; else what it left: its exit status and its fatal message."""
        status = self.host.process.poll()
        if status is None:
            return None
        text = self.host.log_tail(10 ** 9)
        fatal = text.find("Fatal error")
        return "exit status %d; %s" % (status, text[fatal:fatal + 600] if fatal >= 0 else text[-1500:])

    def sent_since(self, position):
        """The video bit rates (Mbit/s) the host's statistics summary gave after `position` of its log."""
        return [float(mbps) for mbps in STATS_SENT.findall(self.host.log_tail(10 ** 9)[position:])]

    def log_size(self):
        return len(self.host.log_tail(10 ** 9))

    def stop(self):
        stop_processes(self.pad, self.host, self.cloud)


def arguments():
    parser = argparse.ArgumentParser(description="Full-screen motion after a still screen never ends the host.")
    parser.add_argument("--screen", help="a private Xvfb of this size (WxH), the installed host alone")
    parser.add_argument("--starts", type=int, default=MOTION_STARTS)
    parser.add_argument("--motion", type=float, default=MOTION)
    parser.add_argument("--still", default="%g,%g" % STILL)
    parser.add_argument("binaries", nargs=4)
    options = parser.parse_args()
    options.still = tuple(float(seconds) for seconds in options.still.split(","))
    return options


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--window":
        return window()
    options = arguments()
    fake_cloud, sim_pad, vesk_host, test_host = options.binaries
    server = None
    if options.screen:
        if not shutil.which("Xvfb"):
            print("no Xvfb; skipping", file=sys.stderr)
            return 77
        server, name = start_xvfb(options.screen)
        os.environ["DISPLAY"] = name
    elif not os.environ.get("DISPLAY"):
        print("no DISPLAY; skipping", file=sys.stderr)
        return 77
    try:
        return run(options, fake_cloud, sim_pad, vesk_host, test_host)
    finally:
        if server:
            server.terminate()
            server.wait()


def run(options, fake_cloud, sim_pad, vesk_host, test_host):
    shown = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--window"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    sessions = []
    try:
        if shown.stdout.readline().strip() != "shown":
            print("the window cannot start here (no Tk?); skipping", file=sys.stderr)
            return 77
        with tempfile.TemporaryDirectory() as work:
            try:
                hosts = (("installed", vesk_host, False),) if options.screen else (
                    ("installed", vesk_host, False), ("opened", test_host, True))
                for name, binary, active in hosts:
                    sessions.append(Session(name, active, options.screen))
                    sessions[-1].start(work, fake_cloud, sim_pad, binary)
                for session in sessions:
                    session.connected()
                opened = sessions[1] if len(sessions) > 1 else None
                deadline = time.monotonic() + 90
                while opened and opened.mode() != "active":
                    assert opened.ended() is None, "the test host ended: " + opened.ended()
                    assert time.monotonic() < deadline, "no grant within 90 s of connecting:\n" + \
                        opened.host.log_tail(6000)
                    time.sleep(0.5)
                if opened:
                    print("both sessions receive video; the test host is granted the active mode")
                else:
                    print("the session receives video of the %s screen at its native size" % options.screen)

                def hold(seconds):
                    end = time.monotonic() + seconds
                    while time.monotonic() < end:
                        for session in sessions:
                            ended = session.ended()
                            assert ended is None, "the %s host ended after %d motion starts: %s" % (
                                session.name, starts, ended)
                        time.sleep(0.02)

                starts = 0
                hold(FIRST_STILL)
                for _ in range(options.starts):
                    shown.send_signal(signal.SIGUSR1)
                    starts += 1
                    hold(options.motion)
                    shown.send_signal(signal.SIGUSR2)
                    hold(random.uniform(*options.still))
                # The sessions still carry motion: the hosts' statistics show video going out.
                marks = [session.log_size() for session in sessions]
                shown.send_signal(signal.SIGUSR1)
                hold(6)
                shown.send_signal(signal.SIGUSR2)
                for session, mark in zip(sessions, marks):
                    rates = session.sent_since(mark)
                    assert rates and max(rates) > 0.5, "the %s host sent no motion at the end (%s):\n%s" % (
                        session.name, rates, session.host.log_tail(3000))
                print("motion after a still screen: %d starts, no host ended%s" % (
                    starts, " (the test host's mode at the end: %s)" % opened.mode() if opened else ""))
            except AssertionError:
                for session in sessions:
                    print("%s host's log:\n%s" % (session.name, session.host.log_tail(3000) if session.host else ""),
                          file=sys.stderr)
                raise
            finally:
                for session in sessions:
                    session.stop()
    finally:
        shown.terminate()
        shown.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
