#!/usr/bin/env python3
"""The host survives its X display, over real processes on 127.0.0.1 and an X server of the test's
own (Xvfb, started and stopped by its process id):
  0. the host starts before the X server: its status shows the display unavailable; once the
     server is up it makes its media session and becomes ready;
  1. the tablet pairs and a session runs; once video flows the X server is killed: the host stays
     up, the tablet hears the host's end and the host's status shows the display unavailable;
  2. a new X server is started on the same display number: the host's status shows the display
     available, and a new session connects, carries video and is ended by the tablet, all without
     restarting the host.

A painter keeps the screen moving, so that video flows whatever the encoder made of the first
frame.

Each server runs openbox (for its desktops) and the layouts "us,jp" (for the input modes).

usage: display_loss_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY SIM_PAD_BINARY STAMP_PAINTER_BINARY
Exits 77 (skipped) without Xvfb.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_processes import (Host, connection_code, free_display_number, host_settings, read_report, start_service,
                          start_sim_pad, report_failure, stop_processes)
from session_e2e import DEVICE_NAME, PAD_DEVICE


def start_xvfb(number):
    """Xvfb on :number, once it accepts clients; None when it could not start there."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0", "1280x720x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    # The number and its newline come in two writes; read both, or the server dies on the second.
    text = b""
    while not text.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        text += chunk
    os.close(read_end)
    if not text.endswith(b"\n"):
        server.kill()
        server.wait()
        return None
    return server


def main():
    if shutil.which("Xvfb") is None or shutil.which("openbox") is None or shutil.which("setxkbmap") is None:
        print("no Xvfb, openbox or setxkbmap; skipping", file=sys.stderr)
        return 77
    fake_cloud, vesk_host, sim_pad, stamp_painter = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    number = free_display_number(300, 899, at_random=True)
    if number is None:
        raise AssertionError("no free X display number")
    server = None
    os.environ["DISPLAY"] = ":%d" % number
    painters = []

    def start_desktop():
        """A window manager with desktops (openbox, stopped by its id with the rest) and two
        keyboard layouts on the server just started."""
        # A wallpaper first, as a desktop has: a black screen reads as a capture that shows nothing.
        subprocess.run(["xsetroot", "-solid", "#2f5573"], check=False)
        painters.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            desktops = subprocess.run(["xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"], capture_output=True, text=True)
            if "= " in desktops.stdout:
                break
            time.sleep(0.1)
        subprocess.run(["setxkbmap", "-layout", "us,jp"], check=True)

    def start_painter(work):
        painters.append(subprocess.Popen([stamp_painter, "--log", os.path.join(work, "stamps-%d" % len(painters)),
                                          "--fps", "10", "--content", "moving-window"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    cloud, base = start_service(fake_cloud)
    host = None
    pad = None
    pad_log = None
    try:
        with tempfile.TemporaryDirectory() as work:
            # Each session also switches desktops and both input modes: after the restart these
            # must reach the new server's window manager and keyboard layouts.
            pad, pad_log, code_file, report_file = start_sim_pad(
                sim_pad, base, work, "--seconds", "3", "--device-id", PAD_DEVICE, "--end-by", "host,pad",
                "--switch-space", "2", "--input-mode", "japanese,latin")
            code = connection_code(pad, code_file, pad_log.text)
            config = host_settings(os.path.join(work, "host"), base)
            # 0: the host comes first; its X server a moment later.
            # Keyboard layouts, never an IBus daemon of the user's: the input modes switch layouts.
            no_ibus = os.path.join(work, "no-ibus-config")
            os.mkdir(no_ibus, 0o700)
            environment = dict(os.environ, XDG_CONFIG_HOME=no_ibus)
            environment.pop("IBUS_ADDRESS", None)
            host = Host(vesk_host, config, environment=environment)
            host.wait_for("display=unavailable")
            server = start_xvfb(number)
            assert server, "no X server on :%d" % number
            start_painter(work)
            start_desktop()
            host.wait_for("phase=ready", "paired=false", "display=available")
            host.send("pair " + code)

            # 1: the X server goes away during the session.
            host.wait_for("phase=connected", "session=active", DEVICE_NAME)
            pad_log.wait_for("session 1: receiving video", pad)
            server.kill()
            server.wait()
            host.wait_for("display=unavailable")
            assert host.process.poll() is None, "the host ended with its X server"

            # 2: a new server on the same number (at once, as a display manager restarts it); the
            # tablet's next invitation waits for it, and a new session runs without restarting the
            # host.
            server = start_xvfb(number)
            assert server, "no new X server on :%d" % number
            start_painter(work)
            start_desktop()
            host.wait_for("phase=ready", "session=none", "ending=false")
            # Presence opens again (once the readiness run sees a display) and the tablet's next
            # invitation is served.
            host.wait_for("phase=connected", "session=active", "ending=false", DEVICE_NAME, timeout=40)
            assert any("presence=listening" in line for line in host.history[-6:]), host.history
            loss = next(i for i, line in enumerate(host.history) if "display=unavailable" in line)
            if not any("display=available" in line for line in host.history[loss:]):
                host.wait_for("display=available")
            pad_log.wait_for("session 2: receiving video", pad)
            host.wait_for("phase=ready", "session=none", "presence=listening", "display=available")
            assert host.process.poll() is None, "the host ended"

            status = pad.wait(timeout=60)
            assert status == 0, "sim-pad exited with %d: %s" % (status, pad_log.text()[-2000:])
            report = read_report(report_file)
            sessions = report["sessions"]
            assert [s["endedBy"] for s in sessions] == ["host", "pad"], report
            assert all(s["connected"] and s["frames"] >= 1 for s in sessions), report
            assert sessions[0].get("hostEndReason") == "host_user_disconnected", report
            # Desktops and keyboard layouts are those of the new server.
            assert sessions[1].get("spaceSwitchStatus") == "success", report
            assert sessions[1].get("inputModeResults") == ["japanese japanese applied xkb:jp:",
                                                           "latin latin applied xkb:us:"], report
            print("display loss end to end: passed (%s)" % json.dumps(report, sort_keys=True))
            return 0
    except AssertionError:
        report_failure(pad_log, host)
        raise
    finally:
        stop_processes(pad, host, cloud)
        for painter in painters:
            if painter.poll() is None:
                painter.kill()
            painter.wait()
        if server and server.poll() is None:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
