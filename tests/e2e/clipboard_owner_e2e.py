#!/usr/bin/env python3
"""A clipboard owner that never answers, over real processes on the test's X display: the
focused application (a window of the test's own) takes the clipboard on Control+C but never
hands its content to anyone, as a hung application would. The simulated tablet sets the host's
clipboard, then asks for the host's clipboard (the host copies the selection first) while it
keeps moving the pointer:
  - the copy ends, empty, within its polling budget (about one second), not after one wait for
    the owner per poll;
  - the pointer moves made meanwhile are answered as quickly as ever: the host's main thread
    never waits for the owner.

usage: clipboard_owner_e2e.py FAKE_CLOUD VESK_HOST SIM_PAD TEXT_TARGET
Exits 77 (skipped) without an X display.
"""
import json
import os
import subprocess
import sys
import tempfile

from e2e_processes import (Host, connection_code, host_settings, read_report, skip_without_display, start_service,
    start_sim_pad, report_failure, stop_processes)

PAD_DEVICE = "7A1F2E3D-4C5B-4A69-8E7D-6C5B4A392817"


def screen_size():
    out = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "dimensions:" in line:
            width, height = line.split()[1].split("x")
            return int(width), int(height)
    return 1920, 1080


def main():
    if skip_without_display():
        return 77
    fake_cloud, vesk_host, sim_pad, text_target = sys.argv[1:5]
    width, height = screen_size()
    cloud, base = start_service(fake_cloud)
    host = pad = target = None
    pad_log = None
    try:
        with tempfile.TemporaryDirectory() as work:
            target = subprocess.Popen([text_target, "--out", os.path.join(work, "typed"), "--x", "100", "--y", "100",
                                       "--width", "400", "--height", "200", "--silent-copy", "yes"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # The tablet clicks into the window first, so that it has the focus for the copy.
            click = (300.0 / width, 200.0 / height)
            pad, pad_log, code_file, report_file = start_sim_pad(
                sim_pad, base, work, "--seconds", "2", "--device-id", PAD_DEVICE, "--click", "%.4f,%.4f" % click,
                "--clipboard", "from the tablet", "--input-stream", "50")
            code = connection_code(pad, code_file, pad_log.text)
            host = Host(vesk_host, host_settings(os.path.join(work, "host"), base))
            host.wait_for("phase=ready", "paired=false")
            host.send("pair " + code)
            host.wait_for("phase=connected", "session=active", timeout=60)
            status = pad.wait(timeout=90)
            assert status == 0, "sim-pad exited with %d" % status
            report = read_report(report_file)
            assert report.get("clipboardWrite") == "success", report
            read = report.get("clipboardRead")
            assert read, report
            assert read["result"] == "empty", report
            # 40 polls of 25 ms, one more for a read still waiting, and the way there and back.
            assert read["millis"] < 1500, report
            assert read["receiptsMeanwhile"] >= 10, report
            assert read["longestReceiptMillisMeanwhile"] < 150, report
            print("clipboard owner end to end: passed (%s)" % json.dumps(read, sort_keys=True))
            return 0
    except AssertionError:
        report_failure(pad_log, host)
        raise
    finally:
        stop_processes(pad, host, cloud)
        if target and target.poll() is None:
            target.kill()
            target.wait()


if __name__ == "__main__":
    sys.exit(main())
