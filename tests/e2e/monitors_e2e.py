#!/usr/bin/env python3
"""A screen of several monitors, over real processes on a private Xorg with the dummy driver.

monitors: the primary monitor (1024 x 768) sits right of a second one (1280 x 1024). The simulated
  tablet's frames are the primary's size and its clicks (every 0.4 s at three quarters across,
  half-way down) land on the primary. Then, during the same session, as a user would: the second
  monitor is switched off and the primary moves to the left edge; the second comes back on the
  left; the primary is switched off. Each time the clicks land where the shown monitor now is, and
  when the primary goes the tablet is shown the monitor that is left, at its own size.
mirror: the second monitor mirrors the primary; the tablet asks the host to fit the display to
  its viewport and is told that sizing failed; neither monitor changes.
primary: the primary monitor is switched off (the tablet is shown the other one), switched back
  on (the tablet is shown the primary again), then the primary is moved to the other monitor and
  back; each time the frames take the shown monitor's size and the clicks land on it.
bursts: one monitor whose mode is changed eight times in quick succession, three times over,
  each burst ending on another size; after each the frames take the final size and the clicks
  land where three quarters across and half-way down the final screen is.

usage: monitors_e2e.py monitors|mirror|primary|bursts FAKE_CLOUD VESK_HOST SIM_PAD TEXT_TARGET
Exits 77 (skipped) without Xorg's dummy driver or xrandr.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import xorg_dummy
from e2e_processes import Host, PadLog, connection_code, free_port, host_settings, start_fake_cloud

PAD_DEVICE = "5D2A7C41-3E8B-4F6A-9B1C-2D3E4F5A6B7C"
CLICK = (0.75, 0.5)
PRIMARY = (1024, 768)
SECOND = (1280, 1024)


class Clicks:
    """The clicks the test's window records, in screen pixels (the window covers the screen)."""

    def __init__(self, path):
        self.path = path
        self.seen = 0

    def _all(self):
        if not os.path.exists(self.path):
            return []
        return [(int(parts[1]), int(parts[2])) for parts in
                (line.split() for line in open(self.path).read().splitlines()) if len(parts) == 3]

    def wait_for(self, expected, host, timeout=20):
        """Waits for a click at `expected` (to a pixel) after the last one awaited."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            clicks = self._all()
            for index in range(self.seen, len(clicks)):
                x, y = clicks[index]
                if abs(x - expected[0]) <= 1 and abs(y - expected[1]) <= 1:
                    self.seen = index + 1
                    return
            time.sleep(0.1)
        raise AssertionError("no click landed at %s; the latest: %s; host log:\n%s"
                             % (expected, self._all()[-5:], host.log_tail()))


def on(monitor_origin, size):
    return (monitor_origin[0] + round(CLICK[0] * size[0]), monitor_origin[1] + round(CLICK[1] * size[1]))


def monitors(server, base, work, sim_pad, vesk_host, text_target, processes):
    server.xrandr("--output", "DUMMY0", "--mode", "%dx%d" % PRIMARY, "--primary")
    server.xrandr("--addmode", "DUMMY1", "%dx%d" % SECOND)
    server.xrandr("--output", "DUMMY1", "--mode", "%dx%d" % SECOND, "--left-of", "DUMMY0")
    assert server.layout() == {"DUMMY0": PRIMARY + (1280, 0), "DUMMY1": SECOND + (0, 0)}, server.layout()

    clicks = Clicks(os.path.join(work, "clicks"))
    # A window over the whole screen records where clicks land, in screen pixels.
    processes["target"] = subprocess.Popen(
        [text_target, "--out", os.path.join(work, "typed"), "--clicks", clicks.path, "--x", "0", "--y", "0",
         "--width", "2304", "--height", "1024"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pad_log, host = start_session(base, work, sim_pad, vesk_host, processes,
                                  ["--click", "%g,%g" % CLICK, "--click-every", "400", "--seconds", "90"])
    pad = processes["pad"]
    pad_log.wait_for("session 1: frame %dx%d" % PRIMARY, pad, timeout=60)
    clicks.wait_for(on((1280, 0), PRIMARY), host)

    # The second monitor is switched off and the primary moves to the left edge.
    server.xrandr("--output", "DUMMY1", "--off", "--output", "DUMMY0", "--pos", "0x0")
    clicks.wait_for(on((0, 0), PRIMARY), host)

    # The second monitor comes back on the left: the primary moves right again.
    server.xrandr("--output", "DUMMY1", "--mode", "%dx%d" % SECOND, "--left-of", "DUMMY0")
    clicks.wait_for(on((1280, 0), PRIMARY), host)

    # The primary is switched off: the tablet is shown the monitor that is left.
    server.xrandr("--output", "DUMMY0", "--off")
    pad_log.wait_for("session 1: frame %dx%d" % SECOND, pad, timeout=20)
    clicks.wait_for(on((0, 0), SECOND), host)
    assert "display_replaced" in host.log_tail(200000), host.log_tail()
    print("monitors end to end: passed")


def last_frame(pad_log):
    """The size of the frames the tablet decodes now, as its log last announced it."""
    sizes = re.findall(r"session 1: frame (\d+)x(\d+) at", pad_log.text())
    return (int(sizes[-1][0]), int(sizes[-1][1])) if sizes else None


def wait_for_frames(pad_log, pad, host, size, timeout=20):
    """Waits until the tablet's frames are `size` and stay so for a second."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pad.poll() is not None:
            break
        if last_frame(pad_log) == size:
            time.sleep(1.0)
            if last_frame(pad_log) == size:
                return
        time.sleep(0.1)
    raise AssertionError("the tablet's frames are %s, not %s; host log:\n%s" % (last_frame(pad_log), size,
                                                                                 host.log_tail()))


def start_clicking(server, work, sim_pad, vesk_host, text_target, processes, base, width, height):
    clicks = Clicks(os.path.join(work, "clicks"))
    processes["target"] = subprocess.Popen(
        [text_target, "--out", os.path.join(work, "typed"), "--clicks", clicks.path, "--x", "0", "--y", "0",
         "--width", str(width), "--height", str(height)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pad_log, host = start_session(base, work, sim_pad, vesk_host, processes,
                                  ["--click", "%g,%g" % CLICK, "--click-every", "400", "--seconds", "120"])
    return clicks, pad_log, host


def primary(server, base, work, sim_pad, vesk_host, text_target, processes):
    server.xrandr("--output", "DUMMY0", "--mode", "%dx%d" % PRIMARY, "--primary")
    server.xrandr("--addmode", "DUMMY1", "%dx%d" % SECOND)
    server.xrandr("--output", "DUMMY1", "--mode", "%dx%d" % SECOND, "--left-of", "DUMMY0")
    clicks, pad_log, host = start_clicking(server, work, sim_pad, vesk_host, text_target, processes, base, 2304, 1024)
    pad = processes["pad"]
    steps = [
        ("the primary as it starts", None, PRIMARY, (1280, 0)),
        ("the primary switched off", ["--output", "DUMMY0", "--off"], SECOND, (0, 0)),
        ("the primary switched back on",
         ["--output", "DUMMY0", "--mode", "%dx%d" % PRIMARY, "--right-of", "DUMMY1", "--primary"], PRIMARY, (1280, 0)),
        ("the primary moved to the other monitor", ["--output", "DUMMY1", "--primary"], SECOND, (0, 0)),
        ("the primary moved back", ["--output", "DUMMY0", "--primary"], PRIMARY, (1280, 0)),
    ]
    for what, change, size, origin in steps:
        print("monitors end to end: %s" % what)
        if change:
            server.xrandr(*change)
        wait_for_frames(pad_log, pad, host, size)
        clicks.wait_for(on(origin, size), host)
    print("primary end to end: passed")


def bursts(server, base, work, sim_pad, vesk_host, text_target, processes):
    server.xrandr("--output", "DUMMY0", "--mode", "1280x1024", "--primary")
    clicks, pad_log, host = start_clicking(server, work, sim_pad, vesk_host, text_target, processes, base, 1280, 1024)
    pad = processes["pad"]
    wait_for_frames(pad_log, pad, host, (1280, 1024))
    sizes = ["1280x1024", "800x600", "1024x768", "1280x960", "1152x864", "1280x800", "1280x720", "1024x576"]
    for number, final in enumerate(["1024x768", "800x600", "1152x864"]):
        burst = [size for size in sizes if size != final][number:] + [size for size in sizes if size != final][:number]
        burst = burst[:7] + [final]
        started = time.monotonic()
        for size in burst:
            # As fast as xrandr goes: no poll between the changes.
            subprocess.run(["xrandr", "-display", server.name, "--output", "DUMMY0", "--mode", size], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        width, height = (int(side) for side in final.split("x"))
        print("bursts end to end: burst %d (%s) took %.3f s" % (number + 1, " ".join(burst), time.monotonic() - started))
        wait_for_frames(pad_log, pad, host, (width, height))
        clicks.wait_for(on((0, 0), (width, height)), host)
    print("bursts end to end: passed")


def mirror(server, base, work, sim_pad, vesk_host, processes):
    server.xrandr("--output", "DUMMY0", "--mode", "%dx%d" % PRIMARY, "--primary")
    server.xrandr("--addmode", "DUMMY1", "%dx%d" % PRIMARY)
    server.xrandr("--output", "DUMMY1", "--mode", "%dx%d" % PRIMARY, "--same-as", "DUMMY0")
    before = server.layout()
    assert before == {"DUMMY0": PRIMARY + (0, 0), "DUMMY1": PRIMARY + (0, 0)}, before
    report_file = os.path.join(work, "report.json")
    pad_log, host = start_session(base, work, sim_pad, vesk_host, processes,
                                  ["--display-size", "800x600", "--seconds", "6", "--report", report_file])
    pad = processes["pad"]
    pad.wait(timeout=90)
    with open(report_file) as f:
        session = json.load(f)["sessions"][0]
    applied = session.get("appliedVideoProfile")
    assert applied, (session, pad_log.text()[-3000:])
    assert applied["displaySizingStatus"] == "failed", (session, host.log_tail())
    assert (applied["captureWidth"], applied["captureHeight"]) == PRIMARY, session
    assert server.layout() == before, server.layout()
    print("mirror end to end: passed (%s)" % json.dumps(applied, sort_keys=True))


def start_session(base, work, sim_pad, vesk_host, processes, pad_arguments):
    """The tablet paired with a new host and a session running; the tablet's log and the host."""
    code_file = os.path.join(work, "code")
    pad_log = PadLog(os.path.join(work, "sim-pad.log"))
    processes["pad"] = pad = subprocess.Popen(
        [sim_pad, "--api-base-url", base, "--device-id", PAD_DEVICE, "--code-file", code_file] + pad_arguments,
        stdout=pad_log, stderr=subprocess.STDOUT)
    code = connection_code(pad, code_file, pad_log.text)
    processes["host"] = host = Host(vesk_host, host_settings(os.path.join(work, "host"), base))
    host.wait_for("phase=ready", "paired=false")
    host.send("pair " + code)
    host.wait_for("phase=connected", "session=active", timeout=60)
    return pad_log, host


def main():
    if not xorg_dummy.available():
        print("no Xorg dummy driver or xrandr; skipping", file=sys.stderr)
        return 77
    scenario = sys.argv[1]
    fake_cloud, vesk_host, sim_pad, text_target = sys.argv[2:6]
    server = xorg_dummy.XorgDummy()
    os.environ["DISPLAY"] = server.name
    port = free_port()
    base = "http://localhost:%d" % port
    cloud = start_fake_cloud(fake_cloud, port)
    processes = {}
    try:
        with tempfile.TemporaryDirectory() as work:
            if scenario == "monitors":
                monitors(server, base, work, sim_pad, vesk_host, text_target, processes)
            elif scenario == "primary":
                primary(server, base, work, sim_pad, vesk_host, text_target, processes)
            elif scenario == "bursts":
                bursts(server, base, work, sim_pad, vesk_host, text_target, processes)
            else:
                mirror(server, base, work, sim_pad, vesk_host, processes)
            return 0
    finally:
        for name in ("pad", "target"):
            process = processes.get(name)
            if process and process.poll() is None:
                process.kill()
                process.wait()
        if processes.get("host"):
            processes["host"].stop()
        cloud.kill()
        cloud.wait()
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
