#!/usr/bin/env python3
"""Whole sessions over real processes on 127.0.0.1 and the test's X display: the fake service,
the headless host with its media session, and the simulated tablet (sim-pad). The tablet shows a
connection code and the host claims it. Then three sessions run on that pairing:
  1. the tablet asks, the host's signed offer is verified, the peers connect and the host shows
     the tablet's device name; video arrives, the tablet clicks and types, asks the host to show
     its second desktop (Space) and hears "success", and ends the session;
     the host returns to ready and reopens presence;
  2. the tablet asks again and the host's user disconnects: the tablet hears
     "host_user_disconnected", the host returns to ready and reopens presence;
  3. the tablet asks again and the host is stopped with SIGTERM during the session: the tablet is
     told the same way and the host exits cleanly.

usage: session_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY SIM_PAD_BINARY
Exits 77 (skipped) without an X display.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile

from e2e_processes import (Host, connection_code, host_settings, read_report, skip_without_display, start_service,
    report_failure, start_sim_pad, stop_processes)

PAD_DEVICE = "5E7A91C3-2B4D-4F60-9A8B-7C6D5E4F3A2B"
# The host names the tablet by the first six characters of its device identifier.
DEVICE_NAME = "device=iPad（5E7A91）"


def main():
    if skip_without_display():
        return 77
    fake_cloud, vesk_host, sim_pad = sys.argv[1], sys.argv[2], sys.argv[3]
    cloud, base = start_service(fake_cloud)
    host = None
    pad = None
    pad_log = None
    try:
        with tempfile.TemporaryDirectory() as work:
            pad, pad_log, code_file, report_file = start_sim_pad(
                sim_pad, base, work, "--seconds", "4", "--click", "0.5,0.5", "--type", "vesk", "--switch-space", "2",
                "--device-id", PAD_DEVICE, "--end-by", "pad,host,host")
            code = connection_code(pad, code_file, pad_log.text)
            config = host_settings(os.path.join(work, "host"), base)
            host = Host(vesk_host, config)
            host.wait_for("phase=ready", "paired=false")
            host.send("pair " + code)

            # 1: the tablet ends the session.
            host.wait_for("phase=connected", "session=active", DEVICE_NAME)
            host.wait_for("phase=ready", "session=none", "device=none", "ending=false", "presence=listening")

            # 2: the host's user disconnects once video flows.
            host.wait_for("phase=connected", "session=active", DEVICE_NAME)
            pad_log.wait_for("session 2: receiving video", pad)
            host.send("disconnect")
            host.wait_for("ending=true")
            host.wait_for("phase=ready", "session=none", "device=none", "ending=false", "presence=listening")

            # 3: the host is asked to quit (SIGTERM, as a service manager stops it) during the session.
            host.wait_for("phase=connected", "session=active", DEVICE_NAME)
            pad_log.wait_for("session 3: receiving video", pad)
            host.process.send_signal(signal.SIGTERM)
            status = host.process.wait(timeout=15)
            assert status == 0, "the host exited with %d" % status

            status = pad.wait(timeout=60)
            assert status == 0, "sim-pad exited with %d: %s" % (status, pad_log.text()[-2000:])
            report = read_report(report_file)
            assert report["offerVerified"], report
            assert report["framesDecoded"] >= 1, report
            assert report["frameWidth"] > 0 and report["frameHeight"] > 0, report
            # The window manager shows the second desktop (index 1) and the host said so.
            assert report.get("spaceSwitchStatus") == "success", report
            desktop = subprocess.run(["xprop", "-root", "_NET_CURRENT_DESKTOP"], capture_output=True, text=True)
            assert desktop.stdout.strip().endswith("= 1"), desktop.stdout
            sessions = report["sessions"]
            assert [s["endedBy"] for s in sessions] == ["pad", "host", "host"], report
            assert all(s["connected"] and s["verifiedOffer"] and s["frames"] >= 1 for s in sessions), report
            assert [s.get("hostEndReason") for s in sessions[1:]] == ["host_user_disconnected"] * 2, report
            # The tablet's own rules ran in every session: sequence numbers, ledger, latency window
            # and liveness watchdog (its recoveries are not counted: on a still desktop the stream carries
            # only the host's repeat of its last picture, twice a second).
            for s in sessions:
                rules = s["tabletRules"]
                assert rules["controlSequenceAllocator"], report
                assert rules["inputLedger"]["releasesAtEnd"] >= 0, report
                assert rules["videoLivenessWatchdog"]["recoveries"] >= 0, report
                assert "samples" in rules["inputLatencyWindow"], report
            # The first session typed: its text came back as a timed receipt.
            assert sessions[0]["tabletRules"]["inputLatencyWindow"]["samples"] >= 1, report
            # Every session ran adaptive fusion in shadow: a start, its decisions, a stop.
            host_log = host.log_tail(characters=10 ** 8)
            shadow = "[AdaptiveFusionShadow] "
            assert host_log.count(shadow + "event=start lifecycle_generation=") == 3, host_log[-4000:]
            assert host_log.count(shadow + "event=stop") >= 3, host_log[-4000:]
            assert shadow + "event=decision lifecycle_generation=" in host_log, host_log[-4000:]
            assert " retina_flow=off " in host_log, host_log[-4000:]
            assert "[RetinaFlow] c1_authority lifecycle_generation=" in host_log, host_log[-4000:]
            print("sessions end to end: passed (%s)" % json.dumps(report, sort_keys=True))
            return 0
    except AssertionError:
        report_failure(pad_log)
        raise
    finally:
        stop_processes(pad, host, cloud)


if __name__ == "__main__":
    sys.exit(main())
