#!/usr/bin/env python3
"""The headless host starts while its X server accepts connections and answers nothing, over real
processes on 127.0.0.1: a private Xvfb (stopped with SIGSTOP and let go on with SIGCONT by its
process id, never the test's own display), the fake service and the simulated tablet.
  1. the server is stopped, the host starts: its first status line comes within 2 s, or within 2 s
     of what a host started against the running server takes on this machine, whichever is longer
     (a loaded machine loads the program itself slowly), and shows the display unavailable; the host
     pairs with the tablet while the server stays stopped (its main thread answers);
  2. the server goes on: the host shows the display available, a session connects and carries
     video, and the host quits in order.
  3. a host started against the stopped server quits in order when asked, the server still stopped.

usage: frozen_display_start_e2e.py FAKE_CLOUD_BINARY VESK_HOST_BINARY SIM_PAD_BINARY
Exits 77 (skipped) without Xvfb.
"""
import os
import shutil
import signal
import sys
import tempfile
import time

from e2e_processes import (Host, connection_code, host_environment, host_settings, read_report, report_failure,
                          start_service, start_sim_pad, start_xvfb, stop_processes)
from session_e2e import DEVICE_NAME, PAD_DEVICE

FIRST_STATUS_LIMIT = 2.0
# What the stopped server may add to the start a running server takes on this machine: the host
# holds its first status line for a second, for the display's first answer, and then shows it
# unavailable.
FIRST_STATUS_BEYOND_RUNNING = 2.0
# Long enough that a host which waits for the server cannot pass for one that does not.
STOPPED_FOR = 6.0


def first_status(host):
    """The host's first status line and how long after the call it came."""
    began = time.monotonic()
    line = host.wait_for("status ", timeout=15)
    return line, time.monotonic() - began


def first_status_limit(vesk_host, base, work, environment):
    """How long the first status line may take: 2 s, or 2 s beyond what a host started against the
    running server takes now, which is what this machine's load makes of starting the program."""
    host = Host(vesk_host, host_settings(os.path.join(work, "baseline"), base), environment=environment)
    try:
        _, after = first_status(host)
        host.send("quit")
        code = host.process.wait(timeout=20)
        assert code == 0, "the host started against the running server exited with %d" % code
    finally:
        host.stop()
    print("first status after %.2f s with the X server running" % after, flush=True)
    return max(FIRST_STATUS_LIMIT, after + FIRST_STATUS_BEYOND_RUNNING)


def main():
    if shutil.which("Xvfb") is None:
        print("no Xvfb; skipping", file=sys.stderr)
        return 77
    fake_cloud, vesk_host, sim_pad = sys.argv[1], sys.argv[2], sys.argv[3]
    server, display = start_xvfb("1024x768")
    cloud, base = start_service(fake_cloud)
    host = None
    quitter = None
    pad = None
    pad_log = None
    stopped = False
    try:
        with tempfile.TemporaryDirectory() as work:
            pad, pad_log, code_file, report_file = start_sim_pad(
                sim_pad, base, work, "--seconds", "2", "--device-id", PAD_DEVICE, "--end-by", "pad")
            code = connection_code(pad, code_file, pad_log.text)
            environment = host_environment(display, work)
            limit = first_status_limit(vesk_host, base, work, environment)

            # 1: the host starts against the stopped server and pairs meanwhile.
            os.kill(server.pid, signal.SIGSTOP)
            stopped = True
            stopped_at = time.monotonic()
            host = Host(vesk_host, host_settings(os.path.join(work, "host"), base), environment=environment)
            line, after = first_status(host)
            print("first status after %.2f s with the X server stopped: %s" % (after, line), flush=True)
            assert after < limit, "the first status line took %.2f s (limit %.2f s)" % (after, limit)
            assert "display=unavailable" in line, line
            host.send("pair " + code)
            began = time.monotonic()
            host.wait_for("paired=true", timeout=STOPPED_FOR)
            print("paired after %.2f s with the X server stopped" % (time.monotonic() - began), flush=True)
            assert host.process.poll() is None, "the host ended"
            time.sleep(max(0.0, STOPPED_FOR - (time.monotonic() - stopped_at)))
            assert not any("display=available" in seen for seen in host.history), host.history

            # 2: the server goes on; a session runs.
            os.kill(server.pid, signal.SIGCONT)
            stopped = False
            began = time.monotonic()
            host.wait_for("display=available", timeout=20)
            print("display available %.2f s after the X server went on" % (time.monotonic() - began), flush=True)
            host.wait_for("phase=connected", "session=active", DEVICE_NAME, timeout=40)
            pad_log.wait_for("session 1: receiving video", pad)
            host.wait_for("phase=ready", "session=none", "presence=listening", "display=available")
            status = pad.wait(timeout=60)
            assert status == 0, "sim-pad exited with %d: %s" % (status, pad_log.text()[-2000:])
            report = read_report(report_file)
            sessions = report["sessions"]
            assert len(sessions) == 1 and sessions[0]["connected"] and sessions[0]["frames"] >= 1, report
            host.send("quit")
            code = host.process.wait(timeout=20)
            assert code == 0, "the host exited with %d" % code

            # 3: a host that started against the stopped server quits while it stays stopped.
            os.kill(server.pid, signal.SIGSTOP)
            stopped = True
            quitter = Host(vesk_host, host_settings(os.path.join(work, "quitter"), base), environment=environment)
            line, after = first_status(quitter)
            assert after < limit and "display=unavailable" in line, (after, limit, line)
            began = time.monotonic()
            quitter.send("quit")
            code = quitter.process.wait(timeout=STOPPED_FOR)
            print("quit in %.2f s with the X server stopped" % (time.monotonic() - began), flush=True)
            assert code == 0, "the host exited with %d:\n%s" % (code, quitter.log_tail())
            os.kill(server.pid, signal.SIGCONT)
            stopped = False
            print("start with a stopped X server: passed", flush=True)
            return 0
    except AssertionError:
        report_failure(pad_log, host)
        if quitter:
            print("the second host's log:\n" + quitter.log_tail(), file=sys.stderr)
        raise
    finally:
        if stopped:
            os.kill(server.pid, signal.SIGCONT)
        if quitter:
            quitter.stop()
        stop_processes(pad, host, cloud)
        server.terminate()
        server.wait()


if __name__ == "__main__":
    sys.exit(main())
