#!/usr/bin/env python3
"""The tablet's desktop gestures on a real window manager, over real processes on a private Xvfb:
openbox runs with a configuration of the test's own (two desktops; Control+Alt+Left and
Control+Alt+Right go to the desktop on that side), and an X client of the test's own has the
input focus and records every key event it receives. The simulated tablet sends, in turn, the
overview and the application windows gestures (openbox has no key for either), then next desktop
and previous desktop:
  - the host answers the first two as not carried out and posts nothing for them;
  - next desktop moves the display to the second desktop and previous desktop back to the first
    (_NET_CURRENT_DESKTOP, as the window manager publishes it);
  - no key event at all reaches the focused window: openbox takes the shortcuts.

usage: desktop_gesture_e2e.py FAKE_CLOUD VESK_HOST SIM_PAD TEXT_TARGET
Exits 77 (skipped) without Xvfb, openbox or xprop.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_processes import (PadLog, ProcessOutput, Host, connection_code, free_port, host_settings, start_fake_cloud,
                            start_xvfb, stop_processes)

PAD_DEVICE = "6C1F0A7E-2B3D-4E5F-8A9B-0C1D2E3F4A5B"

OPENBOX_CONFIGURATION = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <desktops>
    <number>2</number>
    <firstdesk>1</firstdesk>
    <popupTime>0</popupTime>
  </desktops>
  <keyboard>
    <keybind key="C-A-Left">
      <action name="GoToDesktop"><to>left</to><wrap>no</wrap></action>
    </keybind>
    <keybind key="C-A-Right">
      <action name="GoToDesktop"><to>right</to><wrap>no</wrap></action>
    </keybind>
  </keyboard>
</openbox_config>
"""


def root_property(name):
    """A property of the root window as xprop prints its value ("2", "window id # 0x400001"), or
    None when the root window has none."""
    shown = subprocess.run(["xprop", "-root", name], capture_output=True, text=True).stdout
    for separator in (" = ", "): "):
        if separator in shown:
            return shown.split(separator, 1)[1].strip()
    return None


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def main():
    if not shutil.which("Xvfb") or not shutil.which("openbox") or not shutil.which("xprop"):
        print("no Xvfb, openbox or xprop; skipping", file=sys.stderr)
        return 77
    fake_cloud, vesk_host, sim_pad, text_target = sys.argv[1:5]
    server, display = start_xvfb("1280x800")
    os.environ["DISPLAY"] = display
    cloud = host = pad = target = openbox = spy = None
    try:
        with tempfile.TemporaryDirectory() as work:
            configuration = os.path.join(work, "rc.xml")
            with open(configuration, "w") as f:
                f.write(OPENBOX_CONFIGURATION)
            # openbox publishes the file it read (_OB_CONFIG_FILE), which is where the host reads
            # the desktop's bindings from.
            openbox = subprocess.Popen(["openbox", "--config-file", configuration],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: root_property("_NET_NUMBER_OF_DESKTOPS") == "2", 10, "openbox's two desktops")
            assert root_property("_NET_CURRENT_DESKTOP") == "0"

            keys = os.path.join(work, "keys")
            target = subprocess.Popen([text_target, "--out", os.path.join(work, "typed"), "--keys", keys,
                                       "--x", "100", "--y", "100", "--width", "600", "--height", "200"],
                                      stdout=subprocess.DEVNULL)
            wait_until(lambda: "0x" in (root_property("_NET_ACTIVE_WINDOW") or "0x0").replace("0x0", ""), 10,
                       "the test's window to take the focus")
            # Every change of the current desktop, as the window manager publishes it.
            desktops = ProcessOutput(os.path.join(work, "desktops"))
            spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CURRENT_DESKTOP"],
                                   stdout=desktops, stderr=subprocess.DEVNULL)

            port = free_port()
            base = "http://localhost:%d" % port
            cloud = start_fake_cloud(fake_cloud, port)
            code_file = os.path.join(work, "code")
            report_file = os.path.join(work, "report.json")
            pad_log = PadLog(os.path.join(work, "sim-pad.log"))
            pad = subprocess.Popen([sim_pad, "--api-base-url", base, "--seconds", "2", "--report", report_file,
                                    "--device-id", PAD_DEVICE, "--code-file", code_file, "--system-gesture",
                                    "missionControl,applicationWindows,nextDesktop,previousDesktop"],
                                   stdout=pad_log, stderr=subprocess.STDOUT)
            code = connection_code(pad, code_file, pad_log.text)
            host = Host(vesk_host, host_settings(os.path.join(work, "host"), base))
            host.wait_for("phase=ready", "paired=false")
            host.send("pair " + code)
            host.wait_for("phase=connected", "session=active", timeout=60)
            pad.wait(timeout=90)
            with open(report_file) as f:
                report = json.load(f)
            assert report.get("systemGestureResults") == [
                "missionControl not_submitted", "applicationWindows not_submitted",
                "nextDesktop submitted", "previousDesktop submitted"], (report, pad_log.text()[-2000:],
                                                                        host.log_tail())
            time.sleep(0.5)
            seen = [line.split("= ", 1)[1].strip() for line in desktops.text().splitlines() if "= " in line]
            assert seen == ["0", "1", "0"], "the current desktop went %s; host log:\n%s" % (seen, host.log_tail())
            received = open(keys).read().splitlines()
            assert received == [], "key events reached the focused window: %s" % received
            print("desktop gestures end to end: passed (desktops %s, no key at the window)" % " -> ".join(seen))
            return 0
    finally:
        for process in (spy, target, openbox):
            if process and process.poll() is None:
                process.kill()
                process.wait()
        stop_processes(pad, host, cloud)
        server.kill()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
