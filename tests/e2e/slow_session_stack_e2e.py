#!/usr/bin/env python3
"""A tablet that asks for a session while the host is still making its media session gets that
session, over real processes on 127.0.0.1: private Xvfb servers, the fake service, the test host and
the simulated tablet.
  1. the test host makes its media session 12 s late (as on an X server slow to answer while a
     desktop session starts) and the tablet pairs and asks at once: the invitation is accepted
     before the session is made, waits for it, and the session connects and carries video; no start
     fails. The making's end wakes the waiting invitation: the session connects within
     MADE_TO_CONNECTED of "sessions are available", where a wait left to its 20 s bound would
     connect some 8 s later.
  2. the host's media session cannot be made at all (the X server lacks MIT-SHM, which the session's
     screen capture needs and the readiness checks do not): the invitation ends with the display text
     and the record "presence_invitation_display_unavailable", not as a failed start, and the host
     goes back to ready.

usage: slow_session_stack_e2e.py FAKE_CLOUD_BINARY VESK_TEST_HOST_BINARY SIM_PAD_BINARY
Exits 77 (skipped) without Xvfb.
"""
import os
import shutil
import sys
import tempfile
import threading
import time

from e2e_processes import (Host, connection_code, host_environment, host_settings, read_report, report_failure,
                          start_service, start_sim_pad, start_xvfb, stop_processes)
from session_e2e import DEVICE_NAME, PAD_DEVICE

# Long enough that a loaded machine pairs and invites well before the session is made, and within
# the host's 20 s wait for it.
STACK_DELAY_MS = 12000
DISPLAY_TEXT = ("このコンピュータの画面を準備できませんでした。画面を点灯してから、もう一度接続してください。"
                "外部モニターを使用している場合は接続と電源を確認してください。")
STACK_MADE = "sessions are available"
# From the making's end to the host's connected status line: a connection on loopback takes well
# under a second, and a loaded machine some seconds more. A waiting invitation that the making's
# end does not wake goes on at its bound, 20 s after its acceptance: about 8 s after the making.
MADE_TO_CONNECTED = 6.0


def log_order(host, *texts):
    """Where each of `texts` first stands in the host's log (None when absent)."""
    log = host.log_tail(characters=10 ** 7)
    return [log.find(text) if text in log else None for text in texts]


class Sighting:
    """When `text` first shows in the host's log (its records carry no time), read every 20 ms from
    the host's start on."""

    def __init__(self, host, text):
        self.at = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, args=(host, text), daemon=True)
        self._thread.start()

    def _watch(self, host, text):
        while not self._stop.is_set():
            if text in host.log_tail(characters=10 ** 7):
                self.at = time.monotonic()
                return
            self._stop.wait(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join()


def paired_at_once(binaries, work, xvfb_arguments, host_arguments, check):
    """A private Xvfb (with `xvfb_arguments`), the fake service, sim-pad and the test host (with
    `host_arguments`), the host paired with the tablet's code as soon as it shows itself (the tablet
    then asks for its session at once); `check(host, pad, pad_log, report_file, made)` judges the
    run, and the host must then quit in order; `made` tells when the host's log first said that its
    media session was made. Everything is stopped by its process."""
    fake_cloud, test_host, sim_pad = binaries
    server, display = start_xvfb("1024x768", arguments=xvfb_arguments)
    cloud, base = start_service(fake_cloud)
    host = pad = pad_log = made = None
    try:
        pad, pad_log, code_file, report_file = start_sim_pad(
            sim_pad, base, work, "--seconds", "2", "--device-id", PAD_DEVICE, "--end-by", "pad")
        code = connection_code(pad, code_file, pad_log.text)
        host = Host(test_host, host_settings(os.path.join(work, "host"), base),
                    environment=host_environment(display, work), arguments=host_arguments)
        made = Sighting(host, STACK_MADE)
        host.wait_for("paired=false")
        host.send("pair " + code)
        check(host, pad, pad_log, report_file, made)
        host.send("quit")
        status = host.process.wait(timeout=20)
        assert status == 0, "the host exited with %d" % status
    except AssertionError:
        report_failure(pad_log, host)
        raise
    finally:
        if made:
            made.stop()
        stop_processes(pad, host, cloud)
        server.terminate()
        server.wait()


def slow_stack(binaries, work):
    began = time.monotonic()

    def check(host, pad, pad_log, report_file, made):
        host.wait_for("phase=connected", "session=active", DEVICE_NAME, timeout=60)
        now = time.monotonic()
        connected = now - began
        assert made.at is not None, "the session connected before the media session was made"
        after_made = now - made.at
        pad_log.wait_for("session 1: receiving video", pad)
        status = pad.wait(timeout=60)
        assert status == 0, "sim-pad exited with %d" % status
        sessions = read_report(report_file)["sessions"]
        assert len(sessions) == 1 and sessions[0]["connected"] and sessions[0]["frames"] >= 1, sessions
        host.wait_for("phase=ready", "session=none", "error=none")
        accepted, made_in_log, failed = log_order(host, "presence_invitation_accepted", STACK_MADE,
                                                  "presence_invitation_start_failed")
        assert failed is None, "a start failed"
        # Otherwise the run proves nothing: the invitation came when the session was there.
        assert accepted is not None and made_in_log is not None and accepted < made_in_log, \
            "the invitation did not come while the media session was being made"
        assert after_made <= MADE_TO_CONNECTED, \
            "the session connected %.1f s after the media session was made (at most %.1f s): the making's end " \
            "did not wake the waiting invitation" % (after_made, MADE_TO_CONNECTED)
        print("made %d ms late: the invitation came first and its session connected %.1f s after the start, "
              "%.1f s after the making" % (STACK_DELAY_MS, connected, after_made), flush=True)

    paired_at_once(binaries, work, (), ("--session-stack-delay", str(STACK_DELAY_MS)), check)


def no_stack(binaries, work):
    def check(host, pad, pad_log, report_file, made):
        host.wait_for("phase=ready", "session=none", "error=" + DISPLAY_TEXT, timeout=60)
        unavailable, accepted, display_unavailable, failed = log_order(
            host, "sessions are unavailable", "presence_invitation_accepted",
            "presence_invitation_display_unavailable", "presence_invitation_start_failed")
        assert unavailable is not None, "the media session was made without MIT-SHM"
        assert accepted is not None and display_unavailable is not None and failed is None, \
            "the invitation did not end with the display record alone"
        print("no media session: the invitation ended with the display text", flush=True)

    paired_at_once(binaries, work, ("-extension", "MIT-SHM"), (), check)


def main():
    if shutil.which("Xvfb") is None:
        print("no Xvfb; skipping", file=sys.stderr)
        return 77
    binaries = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        for case, run in (("1", slow_stack), ("2", no_stack)):
            os.mkdir(os.path.join(work, case))
            run(binaries, os.path.join(work, case))
    print("an invitation while the media session is made: passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
