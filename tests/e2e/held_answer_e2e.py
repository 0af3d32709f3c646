#!/usr/bin/env python3
"""A tablet that holds its signed answer back 2 s, as one whose signing is slow, over real
processes on 127.0.0.1 and the test's X display: the fake service, the headless host and the
simulated tablet (sim-pad --hold-answer 2000), which reads signaling on while it holds the answer.
The host's candidates, sent as they are gathered after its offer, reach the tablet before its
answer goes out, and the connection comes up shortly after the answer.

usage: held_answer_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY SIM_PAD_BINARY
Exits 77 (skipped) without an X display.
"""
import os
import sys
import tempfile

from e2e_processes import (Host, connection_code, host_settings, read_report, skip_without_display, start_service,
    start_sim_pad, report_failure, stop_processes)

HOLD_MILLIS = 2000
# Loopback answers a check in well under a millisecond: what follows the answer is the host setting
# it, one round of checks and the DTLS handshake. A connection that waited for another round of
# gathering or signaling would take far longer.
ANSWER_TO_CONNECTED_LIMIT_MILLIS = 1000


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
                sim_pad, base, work, "--seconds", "2", "--hold-answer", str(HOLD_MILLIS))
            code = connection_code(pad, code_file, lambda: pad_log.text()[-2000:])
            host = Host(vesk_host, host_settings(os.path.join(work, "host"), base))
            host.wait_for("phase=ready", "paired=false")
            host.send("pair " + code)
            host.wait_for("phase=connected", "session=active")
            status = pad.wait(timeout=60)
            assert status == 0, "sim-pad exited with %d: %s" % (status, pad_log.text()[-2000:])
            report = read_report(report_file)
            assert report["offerVerified"] and report["framesDecoded"] >= 1, report
            # The host's UDP and TCP candidates on 127.0.0.1 and ::1, all before the answer.
            assert report["hostCandidatesBeforeAnswer"] >= 4, report
            assert 0 <= report["answerToConnectedMillis"] <= ANSWER_TO_CONNECTED_LIMIT_MILLIS, report
            print("held answer end to end: passed (host candidates before the answer %d, connected %.1f ms after it)"
                  % (report["hostCandidatesBeforeAnswer"], report["answerToConnectedMillis"]))
            return 0
    except AssertionError:
        report_failure(pad_log, host)
        raise
    finally:
        stop_processes(pad, host, cloud)


if __name__ == "__main__":
    sys.exit(main())
