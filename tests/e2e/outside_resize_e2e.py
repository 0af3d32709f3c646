#!/usr/bin/env python3
"""A display resized from outside during a session, over real processes on a private Xvfb: the
screen starts at 1280 x 800 and, once video flows, `xrandr` switches it to 1024 x 768 as a user
would. The simulated tablet decodes frames of the new size within a second, and a click it then
makes at three quarters across and half-way down lands on that pixel of the new screen (a
window of the test's own records where it was clicked).

usage: outside_resize_e2e.py FAKE_CLOUD VESK_HOST SIM_PAD TEXT_TARGET
Exits 77 (skipped) without Xvfb or xrandr.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_processes import (Host, connection_code, host_settings, read_report, start_service, start_sim_pad, start_xvfb,
                            stop_processes)

PAD_DEVICE = "3B8E4C21-7D6A-4F5B-9C0E-1A2B3C4D5E6F"
CLICK = (0.75, 0.5)


def xrandr(*arguments):
    subprocess.run(["xrandr"] + list(arguments), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    if not shutil.which("Xvfb") or not shutil.which("xrandr"):
        print("no Xvfb or xrandr; skipping", file=sys.stderr)
        return 77
    fake_cloud, vesk_host, sim_pad, text_target = sys.argv[1:5]
    server, display = start_xvfb("1280x800")
    os.environ["DISPLAY"] = display
    # The smaller mode the user will pick, offered by the screen's one output.
    xrandr("--newmode", "1024x768", "0", "1024", "0", "0", "1024", "768", "0", "0", "768")
    xrandr("--addmode", "screen", "1024x768")
    cloud, base = start_service(fake_cloud)
    host = pad = target = None
    try:
        with tempfile.TemporaryDirectory() as work:
            clicks = os.path.join(work, "clicks")
            target = subprocess.Popen([text_target, "--out", os.path.join(work, "typed"), "--clicks", clicks,
                                       "--x", "0", "--y", "0", "--width", "1280", "--height", "800"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            pad, pad_log, code_file, report_file = start_sim_pad(
                sim_pad, base, work, "--seconds", "10", "--device-id", PAD_DEVICE, "--click-on-resize", "%g,%g" % CLICK)
            code = connection_code(pad, code_file, pad_log.text)
            host = Host(vesk_host, host_settings(os.path.join(work, "host"), base))
            host.wait_for("phase=ready", "paired=false")
            host.send("pair " + code)
            host.wait_for("phase=connected", "session=active", timeout=60)
            pad_log.wait_for("session 1: frame 1280x800", pad, timeout=60)

            # The user picks another resolution while the tablet watches.
            resized_at = time.monotonic()
            xrandr("--output", "screen", "--mode", "1024x768")
            pad_log.wait_for("session 1: frame 1024x768", pad, timeout=20)
            decoded_at = float(re.search(r"session 1: frame 1024x768 at ([0-9.]+)", pad_log.text()).group(1))
            followed = decoded_at - resized_at
            assert followed < 1.0, "the video took %.3f s to follow the display; host log:\n%s" % (
                followed, host.log_tail())

            pad_log.wait_for("session 1: clicked after the resize", pad, timeout=20)
            expected = (round(CLICK[0] * 1024), round(CLICK[1] * 768))
            deadline = time.monotonic() + 10
            landed = None
            while time.monotonic() < deadline:
                if os.path.exists(clicks):
                    lines = [line.split() for line in open(clicks).read().splitlines() if line.strip()]
                    if lines:
                        landed = (int(lines[-1][1]), int(lines[-1][2]))
                        break
                time.sleep(0.1)
            assert landed is not None, "the click never reached the window; host log:\n%s" % host.log_tail()
            assert abs(landed[0] - expected[0]) <= 1 and abs(landed[1] - expected[1]) <= 1, (
                "the click landed at %s, not %s" % (landed, expected))

            pad.wait(timeout=60)
            report = read_report(report_file)
            assert (report["frameWidth"], report["frameHeight"]) == (1024, 768), report
            print("outside resize end to end: passed (video followed in %.3f s, click at %s)" % (followed, landed))
            return 0
    finally:
        if target and target.poll() is None:
            target.kill()
            target.wait()
        stop_processes(pad, host, cloud)
        server.kill()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
